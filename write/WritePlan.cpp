#include "WritePlan.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "AddressRules.h"
#include "DeviceRecord.h"
#include "Keys.h"

namespace kelvaro::write {
namespace {

constexpr std::size_t NoRow = static_cast<std::size_t>(-1);

const char* SwitchName(std::uint8_t bit) {
    for (const AddressModeFacts& facts : AddressModeTable)
        if (facts.flagBit == bit) return facts.key;
    return "switch";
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

// An undo's row: it returns its device to the values the journal recorded before a write.
bool Restores(const WriteRequest& row) { return row.expected.has_value() && !row.undoes.empty(); }

bool SameDeviceRow(const WriteRequest& a, const WriteRequest& b) {
    return a.mac == b.mac &&
           (a.interface.empty() || b.interface.empty() || a.interface == b.interface);
}

void Settle(WriteResult& result, WriteStatus status, Reason reason) {
    result.status = status;
    result.reason = reason;
}

// Rows depend on rows through `edges`; returns the step of each row: 0 for a row that depends on
// none, one more than the latest step it depends on otherwise. The rows of a cycle share a step,
// and `cycle` gets the cycle of each row (NoCycle for a row alone).
std::vector<std::size_t> Steps(const std::vector<std::vector<std::size_t>>& edges,
                               std::vector<std::size_t>& cycle) {
    const std::size_t n = edges.size();
    std::vector<std::size_t> index(n, NoRow), low(n, 0), component(n, NoRow);
    std::vector<bool> onStack(n, false);
    std::vector<std::size_t> stack, step(n, 0);
    std::size_t counter = 0, components = 0, cycles = 0;
    cycle.assign(n, NoCycle);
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
        if (members.size() > 1) {
            for (std::size_t m : members) cycle[m] = cycles;
            ++cycles;
        }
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
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byMac;
    std::unordered_map<std::uint32_t, std::size_t> byAddress;  // the first row of each address
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WriteRequest& row = rows[i];
        if (!force && row.ip && row.mask)
            for (std::string& why : AddressRuleProblems(*row.ip, *row.mask, row.gateway))
                problems.push_back({i, Reason::AddressRule, std::move(why), 0});
        std::vector<std::size_t>& sameMac = byMac[MacKey(row.mac)];
        for (std::size_t j : sameMac)
            if (SameDeviceRow(rows[j], row)) {
                problems.push_back({i, Reason::MacTwiceInPlan, {}, j});
                break;
            }
        sameMac.push_back(i);
        if (row.ip) {
            const auto [first, added] = byAddress.emplace(AddressKey(*row.ip), i);
            // Undo rows may return several devices to the one address they all held before.
            if (!added && !(Restores(row) && Restores(rows[first->second])))
                problems.push_back({i, Reason::AddressTwiceInPlan, {}, first->second});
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

    // The replies by MAC address, and by the addresses they hold now and after reboot.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byMac;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byAddress;
    std::set<std::string> interfaceNames;
    for (const NetworkInterface& via : found.interfaces) interfaceNames.insert(via.name);
    for (std::size_t k = 0; k < found.rows.size(); ++k) {
        const DeviceRow& row = found.rows[k];
        const DeviceRecord r = row.View();
        byMac[MacKey(r.Mac())].push_back(k);
        byAddress[AddressKey(r.CurrentIp())].push_back(k);
        if (r.AfterRebootIp() != r.CurrentIp())
            byAddress[AddressKey(r.AfterRebootIp())].push_back(k);
        if (!row.interfaceName.empty()) interfaceNames.insert(row.interfaceName);
    }
    const auto withMac = [&](const MacAddress& mac) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        const auto it = byMac.find(MacKey(mac));
        return it == byMac.end() ? none : it->second;
    };
    const auto holding = [&](const Ipv4Address& address) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        const auto it = byAddress.find(AddressKey(address));
        return it == byAddress.end() ? none : it->second;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const WriteRequest& row = rows[i];
        WriteResult& result = plan.results[i];
        std::vector<const DeviceRow*> candidates;
        for (std::size_t k : withMac(row.mac))
            if (row.interface.empty() || found.rows[k].interfaceName == row.interface)
                candidates.push_back(&found.rows[k]);
        if (candidates.empty() && Restores(row) && !row.interface.empty() &&
            interfaceNames.count(row.interface) == 0) {
            // The entry went out of an interface this host does not have (it was written from
            // another host sharing the journal): the device is looked for wherever it answers.
            for (std::size_t k : withMac(row.mac)) candidates.push_back(&found.rows[k]);
            if (!candidates.empty()) result.interfaceNow = candidates.front()->interfaceName;
        }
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
            result.interfaceNow.clear();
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

    const auto sending = [&](std::size_t i) {
        return plan.results[i].status == WriteStatus::WouldWrite;
    };
    // A device that ignores writes keeps its addresses whatever is sent to it.
    const auto moves = [&](std::size_t i) {
        return sending(i) && !device[i]->View().WriteProtected();
    };
    // The plan's row of each found reply (the first row of its device), the replies of each
    // row's device, the rows by the address each is to take, and by the addresses their devices
    // hold; rows not found by the address they name.
    std::vector<std::size_t> planRow(found.rows.size(), NoRow);
    std::vector<std::vector<std::size_t>> repliesOf(n);
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> byTarget, rowsHolding;
    std::unordered_map<std::uint32_t, std::size_t> absentByAddress;
    for (std::size_t j = 0; j < n; ++j) {
        if (device[j] == nullptr) {
            if (plan.results[j].status == WriteStatus::NotFound && rows[j].ip)
                absentByAddress.emplace(AddressKey(*rows[j].ip), j);
            continue;
        }
        for (std::size_t k : withMac(device[j]->Mac())) {
            if (!SameDevice(found.rows[k], *device[j])) continue;
            repliesOf[j].push_back(k);
            if (planRow[k] == NoRow) planRow[k] = j;
        }
        if (plan.results[j].target) byTarget[AddressKey(plan.results[j].target->ip)].push_back(j);
        const DeviceRecord r = device[j]->View();
        rowsHolding[AddressKey(r.CurrentIp())].push_back(j);
        if (r.AfterRebootIp() != r.CurrentIp())
            rowsHolding[AddressKey(r.AfterRebootIp())].push_back(j);
    }
    std::unordered_map<std::uint32_t, std::vector<const HeldAddress*>> heldElsewhere;
    for (const HeldAddress& other : settings.heldByOtherHosts)
        heldElsewhere[AddressKey(other.target.address)].push_back(&other);

    // A refused row keeps its device's address, which may refuse another: until nothing changes.
    for (bool changed = !settings.force; changed;) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!sending(i)) continue;
            WriteResult& result = plan.results[i];
            result.sharesAddressWith.clear();
            const DeviceRow& d = *device[i];
            const Ipv4Address wanted = result.target->ip;
            // The replies that can hold the address: the devices that report it, and those of
            // the rows that are to take it; in the search's order.
            std::vector<std::size_t> replies = holding(wanted);
            if (const auto it = byTarget.find(AddressKey(wanted)); it != byTarget.end())
                for (std::size_t j : it->second)
                    replies.insert(replies.end(), repliesOf[j].begin(), repliesOf[j].end());
            std::sort(replies.begin(), replies.end());
            replies.erase(std::unique(replies.begin(), replies.end()), replies.end());
            Reason held = Reason::None;
            for (std::size_t k : replies) {
                const DeviceRow& other = found.rows[k];
                if (SameDevice(other, d)) continue;
                const std::size_t j = planRow[k];
                const DeviceRecord r = other.View();
                if (j != NoRow && moves(j)) {
                    if (plan.results[j].target->ip != wanted) continue;
                    if (Restores(rows[i]) && Restores(rows[j])) {
                        // Back where the journal found them both: they shared it before.
                        const MacAddress mac = other.Mac();
                        if (std::find(result.sharesAddressWith.begin(),
                                      result.sharesAddressWith.end(),
                                      mac) == result.sharesAddressWith.end())
                            result.sharesAddressWith.push_back(mac);
                        continue;
                    }
                    held = Reason::HeldAfterRun;
                } else if (r.CurrentIp() == wanted || r.AfterRebootIp() == wanted) {
                    held = j != NoRow                ? Reason::HeldByPartner
                           : r.CurrentIp() == wanted ? Reason::HeldNow
                                                     : Reason::HeldAfterReboot;
                } else {
                    continue;
                }
                result.otherMac = other.Mac();
                if (j != NoRow) result.otherRow = j;
                break;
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
                if (const auto it = heldElsewhere.find(AddressKey(wanted));
                    it != heldElsewhere.end())
                    for (const HeldAddress* other : it->second) {
                        if (d.interfaceIndex != 0 &&
                            other->target.interfaceIndex != d.interfaceIndex)
                            continue;
                        held = Reason::HeldByOtherHost;
                        result.otherMac = other->heldBy;
                        break;
                    }
            }
            if (held == Reason::None) {
                // A row that is to take this device's address but did not answer: it may hold
                // the address this device is to take (a swap whose other half is missing).
                const DeviceRecord r = d.View();
                std::size_t j = NoRow;
                for (const Ipv4Address& own : {r.CurrentIp(), r.AfterRebootIp()})
                    if (const auto it = absentByAddress.find(AddressKey(own));
                        it != absentByAddress.end())
                        j = std::min(j, it->second);
                if (j != NoRow) {
                    held = Reason::PartnerAbsent;
                    result.otherMac = rows[j].mac;
                    result.otherRow = j;
                }
            }
            if (held == Reason::None) continue;
            result.sharesAddressWith.clear();
            Settle(result, WriteStatus::AddressConflict, held);
            changed = true;
        }
    }

    // Steps: a row waits for every row that moves away from its target.
    for (std::size_t i = 0; i < n; ++i) {
        if (!sending(i)) continue;
        const auto it = rowsHolding.find(AddressKey(plan.results[i].target->ip));
        if (it == rowsHolding.end()) continue;
        for (std::size_t j : it->second)
            if (j != i && moves(j) && (plan.dependsOn[i].empty() || plan.dependsOn[i].back() != j))
                plan.dependsOn[i].push_back(j);
    }
    const std::vector<std::size_t> step = Steps(plan.dependsOn, plan.cycle);
    for (std::size_t i = 0; i < n; ++i) {
        if (!sending(i)) continue;
        // A device behind its write protection ignores the write: refused before anything is
        // sent, unless forced; a dry run says the same.
        if (!settings.force && device[i]->View().WriteProtected()) {
            Settle(plan.results[i], WriteStatus::WriteProtected, Reason::Protected);
            continue;
        }
        const Target& t = *plan.results[i].target;
        plan.requests[i] =
            MakeConfigRequest(device[i]->record, ConfigTargets{t.ip, t.mask, t.gateway, t.flags});
        if (plan.steps.size() <= step[i]) plan.steps.resize(step[i] + 1);
        plan.steps[step[i]].push_back(i);
    }
    return plan;
}

}  // namespace kelvaro::write
