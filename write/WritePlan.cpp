#include "WritePlan.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "AddressRules.h"
#include "DeviceRecord.h"

namespace kelvaro::write {
namespace {

constexpr std::size_t NoRow = static_cast<std::size_t>(-1);

const char* SwitchName(std::uint8_t bit) {
    switch (bit) {
        case flag::Dhcp:
            return "dhcp";
        case flag::IpGleaning:
            return "ip_gleaning";
        case flag::AutoIp:
            return "autoip";
        default:
            return "switch";
    }
}

Target TargetFor(const WriteRequest& row, const DeviceRow& device) {
    const DeviceRecord r = device.View();
    const std::uint8_t change = row.switches.change & flag::Switches;
    return {row.ip.value_or(r.AfterRebootIp()), row.mask.value_or(r.AfterRebootMask()),
            row.gateway.value_or(r.AfterRebootGateway()),
            static_cast<std::uint8_t>((device.record[field::SavedFlags] & ~change) |
                                      (row.switches.on & change))};
}

// The same MAC address through the same interface: one device (a second reply of it included).
bool SameDevice(const DeviceRow& a, const DeviceRow& b) {
    return a.Mac() == b.Mac() && a.interfaceIndex == b.interfaceIndex;
}

bool SameDeviceRow(const WriteRequest& a, const WriteRequest& b) {
    return a.mac == b.mac &&
           (a.interface.empty() || b.interface.empty() || a.interface == b.interface);
}

void Settle(WriteResult& result, WriteStatus status, Reason reason) {
    result.status = status;
    result.reason = reason;
}

// Rows depend on rows through `edges`; returns the step of each row: 0 for a row that depends on
// none, one more than the latest step it depends on otherwise. The rows of a cycle share a step.
std::vector<std::size_t> Steps(const std::vector<std::vector<std::size_t>>& edges) {
    const std::size_t n = edges.size();
    std::vector<std::size_t> index(n, NoRow), low(n, 0), component(n, NoRow);
    std::vector<bool> onStack(n, false);
    std::vector<std::size_t> stack, step(n, 0);
    std::size_t counter = 0, components = 0;
    // Tarjan's algorithm: a component is complete only after every component it reaches, so
    // its step can be set from theirs at once.
    std::function<void(std::size_t)> visit = [&](std::size_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack[v] = true;
        for (std::size_t w : edges[v]) {
            if (index[w] == NoRow) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack[w]) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::size_t> members;
        for (;;) {
            const std::size_t w = stack.back();
            stack.pop_back();
            onStack[w] = false;
            component[w] = components;
            members.push_back(w);
            if (w == v) break;
        }
        std::size_t level = 0;
        for (std::size_t m : members)
            for (std::size_t w : edges[m])
                if (component[w] != components) level = std::max(level, step[w] + 1);
        for (std::size_t m : members) step[m] = level;
        ++components;
    };
    for (std::size_t v = 0; v < n; ++v)
        if (index[v] == NoRow) visit(v);
    return step;
}

}  // namespace

bool ReportsTarget(const DeviceRow& row, const Target& target) {
    const DeviceRecord r = row.View();
    return r.AfterRebootIp() == target.ip && r.AfterRebootMask() == target.mask &&
           r.AfterRebootGateway() == target.gateway &&
           (row.record[field::SavedFlags] & flag::Switches) == (target.flags & flag::Switches);
}

std::size_t Plan::ToSend() const {
    std::size_t count = 0;
    for (const auto& step : steps) count += step.size();
    return count;
}

std::vector<RowProblem> CheckRows(const std::vector<WriteRequest>& rows, bool force) {
    std::vector<RowProblem> problems;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WriteRequest& row = rows[i];
        if (!force && row.ip && row.mask)
            for (std::string& why : AddressRuleProblems(*row.ip, *row.mask, row.gateway))
                problems.push_back({i, Reason::AddressRule, std::move(why), 0});
        for (std::size_t j = 0; j < i; ++j)
            if (SameDeviceRow(rows[j], row)) {
                problems.push_back({i, Reason::MacTwiceInPlan, {}, j});
                break;
            }
        for (std::size_t j = 0; j < i; ++j)
            if (row.ip && rows[j].ip == row.ip) {
                problems.push_back({i, Reason::AddressTwiceInPlan, {}, j});
                break;
            }
    }
    return problems;
}

Plan MakePlan(const std::vector<WriteRequest>& rows, const SearchOutcome& found,
              const PlanSettings& settings) {
    const std::size_t n = rows.size();
    Plan plan;
    plan.rows = rows;
    plan.results.resize(n);
    plan.requests.resize(n);
    plan.dependsOn.resize(n);
    plan.interfaces = found.interfaces;
    std::vector<const DeviceRow*> device(n, nullptr);

    for (std::size_t i = 0; i < n; ++i) {
        const WriteRequest& row = rows[i];
        WriteResult& result = plan.results[i];
        std::vector<const DeviceRow*> candidates;
        for (const DeviceRow* r : RowsWithMac(found.rows, row.mac))
            if (row.interface.empty() || r->interfaceName == row.interface) candidates.push_back(r);
        if (candidates.empty()) {
            Settle(result, WriteStatus::NotFound, Reason::NoDevice);
            continue;
        }
        std::set<std::string> names;
        std::set<unsigned> indexes;
        std::set<Ipv4Address> senders;
        for (const DeviceRow* r : candidates) {
            names.insert(r->interfaceName);
            indexes.insert(r->interfaceIndex);
            senders.insert(r->sender.address);
        }
        result.device = *candidates.front();
        if (indexes.size() > 1) {
            // A write goes out through the interface where its device was seen; here there is
            // no telling which one is meant.
            Settle(result, WriteStatus::DuplicateMac, Reason::SeveralInterfaces);
            result.interfaces.assign(names.begin(), names.end());
            continue;
        }
        if (senders.size() > 1) {
            // The request names the device by its MAC address only: every one of them would
            // take it and come up with the same address.
            Settle(result, WriteStatus::DuplicateMac, Reason::SeveralSenders);
            result.count = senders.size();
            continue;
        }
        const DeviceRow& d = *candidates.front();
        device[i] = &d;
        // An undo puts every switch bit back; one the device lacks only matters when it would
        // change.
        const std::uint8_t asked =
            row.expected
                ? static_cast<std::uint8_t>(row.switches.change &
                                            (row.switches.on ^ d.record[field::SavedFlags]))
                : row.switches.change;
        const std::uint8_t lacking =
            asked & flag::Switches & static_cast<std::uint8_t>(~d.record[field::Capabilities]);
        if (lacking != 0) {
            Settle(result, WriteStatus::Refused, Reason::NoSwitch);
            result.text = SwitchName(static_cast<std::uint8_t>(lacking & -lacking));
            continue;
        }
        const Target target = TargetFor(row, d);
        result.target = target;
        if (ReportsTarget(d, target)) {
            Settle(result, WriteStatus::Unchanged, Reason::AlreadySet);
            continue;
        }
        if (row.expected && !settings.force) {
            const journal::IpParameters now = journal::SavedParameters(d.record);
            const journal::IpParameters& wrote = *row.expected;
            if (now.ip != wrote.ip || now.mask != wrote.mask || now.gateway != wrote.gateway) {
                Settle(result, WriteStatus::Refused, Reason::ChangedSince);
                continue;
            }
        }
        if (!settings.force) {
            const auto problems = AddressRuleProblems(target.ip, target.mask, row.gateway);
            if (!problems.empty()) {
                Settle(result, WriteStatus::Refused, Reason::AddressRule);
                result.text = problems.front();
                continue;
            }
        }
        Settle(result, WriteStatus::WouldWrite, Reason::DryRun);
    }

    // The plan's row of each found device, for the end state.
    const auto rowOf = [&](const DeviceRow& other) {
        for (std::size_t j = 0; j < n; ++j)
            if (device[j] != nullptr && SameDevice(*device[j], other)) return j;
        return NoRow;
    };
    const auto sending = [&](std::size_t i) {
        return plan.results[i].status == WriteStatus::WouldWrite;
    };
    // A device that ignores writes keeps its addresses whatever is sent to it.
    const auto moves = [&](std::size_t i) {
        return sending(i) && !device[i]->View().WriteProtected();
    };
    std::vector<std::size_t> planRow(found.rows.size());
    for (std::size_t k = 0; k < found.rows.size(); ++k) planRow[k] = rowOf(found.rows[k]);

    // A refused row keeps its device's address, which may refuse another: until nothing changes.
    for (bool changed = !settings.force; changed;) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!sending(i)) continue;
            WriteResult& result = plan.results[i];
            const DeviceRow& d = *device[i];
            const Ipv4Address wanted = result.target->ip;
            Reason held = Reason::None;
            for (std::size_t k = 0; k < found.rows.size() && held == Reason::None; ++k) {
                const DeviceRow& other = found.rows[k];
                if (SameDevice(other, d)) continue;
                const std::size_t j = planRow[k];
                const DeviceRecord r = other.View();
                if (j != NoRow && moves(j)) {
                    if (plan.results[j].target->ip == wanted) held = Reason::HeldAfterRun;
                } else if (r.CurrentIp() == wanted || r.AfterRebootIp() == wanted) {
                    held = j != NoRow                ? Reason::HeldByPartner
                           : r.CurrentIp() == wanted ? Reason::HeldNow
                                                     : Reason::HeldAfterReboot;
                }
                if (held == Reason::None) continue;
                result.otherMac = other.Mac();
                if (j != NoRow) result.otherRow = j;
            }
            if (held == Reason::None) {
                for (const NetworkInterface& via : found.interfaces) {
                    if (d.interfaceIndex != 0 && via.index != d.interfaceIndex) continue;
                    if (via.hasIpv4 && via.address == wanted) {
                        held = Reason::HeldByThisMachine;
                        result.interfaces = {via.name};
                        break;
                    }
                }
            }
            if (held == Reason::None && wanted != d.View().CurrentIp()) {
                for (const HeldAddress& other : settings.heldByOtherHosts) {
                    if (other.target.address != wanted) continue;
                    if (d.interfaceIndex != 0 && other.target.interfaceIndex != d.interfaceIndex)
                        continue;
                    held = Reason::HeldByOtherHost;
                    result.otherMac = other.heldBy;
                    break;
                }
            }
            if (held == Reason::None) {
                // A row that is to take this device's address but did not answer: it may hold
                // the address this device is to take (a swap whose other half is missing).
                const DeviceRecord r = d.View();
                for (std::size_t j = 0; j < n; ++j) {
                    if (plan.results[j].status != WriteStatus::NotFound || !rows[j].ip) continue;
                    if (*rows[j].ip != r.CurrentIp() && *rows[j].ip != r.AfterRebootIp()) continue;
                    held = Reason::PartnerAbsent;
                    result.otherMac = rows[j].mac;
                    result.otherRow = j;
                    break;
                }
            }
            if (held == Reason::None) continue;
            Settle(result, WriteStatus::AddressConflict, held);
            changed = true;
        }
    }

    // Steps: a row waits for every row that moves away from its target.
    for (std::size_t i = 0; i < n; ++i) {
        if (!sending(i)) continue;
        const Ipv4Address wanted = plan.results[i].target->ip;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !moves(j)) continue;
            const DeviceRecord r = device[j]->View();
            if (r.CurrentIp() == wanted || r.AfterRebootIp() == wanted)
                plan.dependsOn[i].push_back(j);
        }
    }
    const std::vector<std::size_t> step = Steps(plan.dependsOn);
    for (std::size_t i = 0; i < n; ++i) {
        if (!sending(i)) continue;
        // A device behind its write protection ignores the write: refused before anything is
        // sent, unless forced; a dry run says the same.
        if (!settings.force && device[i]->View().WriteProtected()) {
            Settle(plan.results[i], WriteStatus::WriteProtected, Reason::Protected);
            continue;
        }
        const Target& t = *plan.results[i].target;
        ConfigDatagram request = MakeConfigRequest(device[i]->record);
        WriteAddressAt(request, field::SavedIp, t.ip);
        WriteAddressAt(request, field::SavedMask, t.mask);
        WriteAddressAt(request, field::SavedGateway, t.gateway);
        request[field::SavedFlags] = t.flags;
        plan.requests[i] = request;
        if (plan.steps.size() <= step[i]) plan.steps.resize(step[i] + 1);
        plan.steps[step[i]].push_back(i);
    }
    return plan;
}

}  // namespace kelvaro::write
