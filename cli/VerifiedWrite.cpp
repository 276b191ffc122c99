/*
 * Writes after-reboot network settings to devices a search found, then checks them by searching
 * again. SearchRows runs one search and turns the replies into DeviceRow values with interface
 * names. PreFlight decides from that search alone whether each request would be written, or why
 * not. WriteVerified sends Config requests for the requests PreFlight left as WouldWrite, runs a
 * verification search, and resends to devices that do not yet report the values, for up to 1 +
 * retries rounds. Each result is passed to the journal and the settled hook when it reaches its
 * final status, and a stop request abandons whatever is left.
 */
#include "VerifiedWrite.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "AddressRules.h"
#include "ConfigWrite.h"
#include "DeviceSearch.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro::cli {

// Used by the dry-run refusal, the pre-send warning and the verification failure detail.
const char* const LiftWriteProtection =
    "lift it at the device: set its WP jumper or press its WP button";

namespace {

// The rows that carry `mac`, in the search's order.
std::vector<const DeviceRow*> RowsWithMac(const std::vector<DeviceRow>& rows,
                                          const MacAddress& mac) {
    // The pointers point into `rows` and stay valid only while that vector is unchanged.
    std::vector<const DeviceRow*> matching;
    for (const DeviceRow& row : rows)
        if (row.Mac() == mac) matching.push_back(&row);
    return matching;
}

// The gateway is passed separately because a request that names none keeps the device's own
// gateway (see GatewayFor). Switches are compared only on SwitchBits, and only when the request
// names them.
bool ReportsValues(const DeviceRow& row, const WriteRequest& wanted, const Ipv4Address& gateway) {
    const DeviceRecord r = row.View();
    const bool switches =
        !wanted.switches ||
        (row.record[field::SavedFlags] & SwitchBits) == (*wanted.switches & SwitchBits);
    return r.AfterRebootIp() == wanted.ip && r.AfterRebootMask() == wanted.mask &&
           r.AfterRebootGateway() == gateway && switches;
}

// Shows in a NotVerified detail what the device still reports.
std::string Describe(const DeviceRow& row) {
    const DeviceRecord r = row.View();
    return FormatAddress(r.AfterRebootIp()) + " mask " + FormatAddress(r.AfterRebootMask()) +
           " gateway " + FormatAddress(r.AfterRebootGateway());
}

std::string JoinNames(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        // The set is sorted, so an empty name comes first: {"", "eth0"} gives "(unknown), eth0".
        text += name.empty() ? "(unknown)" : name;
    }
    return text;
}

Ipv4Address GatewayFor(const WriteRequest& wanted, const DeviceRow& device) {
    // With no gateway in the request, the after-reboot gateway the device reports now is written
    // back unchanged.
    return wanted.gateway.value_or(device.View().AfterRebootGateway());
}

// Why another found device or this machine holds `wanted.ip` once the requests are carried
// out; empty when nothing does. A device that the requests move is judged by its new address
// only, so that a swap or a rotation of addresses passes.
std::string AddressConflict(const WriteRequest& wanted, const DeviceRow& device,
                            const std::map<MacAddress, Ipv4Address>& targets,
                            const SearchOutcome& found) {
    const std::string ip = FormatAddress(wanted.ip);
    // All rows with the same MAC address are skipped, including the device's own duplicates.
    for (const DeviceRow& other : found.rows) {
        if (other.Mac() == wanted.mac) continue;
        const auto moved = targets.find(other.Mac());
        const DeviceRecord r = other.View();
        const char* when = nullptr;
        // A device that is also being moved counts only by its target. In a swap, A .5 -> .6 and B
        // .6 -> .5, checking A's .6 finds B's target .5 and so no conflict, although B holds .6
        // now.
        if (moved != targets.end())
            when = moved->second == wanted.ip ? "after this run" : nullptr;
        else if (r.CurrentIp() == wanted.ip)
            when = "now";
        else if (r.AfterRebootIp() == wanted.ip)
            when = "after its reboot";
        if (when != nullptr)
            return "address " + ip + " is held by device " + r.MacText() + " " + when;
    }
    for (const NetworkInterface& i : found.interfaces) {
        // Only this machine's addresses on the interface where the device answered count, or those
        // on every interface when that is unknown (index 0).
        if (device.interfaceIndex != 0 && i.index != device.interfaceIndex) continue;
        if (i.hasIpv4 && i.address == wanted.ip)
            return "address " + ip + " is this machine's address on " + i.name;
    }
    return {};
}

// One request still to send or verify; it is copied from round to round.
struct Pending {
    std::size_t index;       // into the requests
    ConfigDatagram request;  // the Config request as it is sent
    Ipv4Address gateway;     // the after-reboot gateway the device must then report
    std::vector<std::string> interfaces;  // where it goes out; empty: every interface
    unsigned interfaceIndex = 0;          // where the device answered
};

}  // namespace

const char* WriteStatusName(WriteStatus status) {
    switch (status) {
        case WriteStatus::Verified:
            return "verified";
        case WriteStatus::Written:
            return "written";
        case WriteStatus::Unchanged:
            return "unchanged";
        case WriteStatus::WouldWrite:
            return "would_write";
        case WriteStatus::NotFound:
            return "not_found";
        case WriteStatus::Refused:
            return "refused";
        case WriteStatus::DuplicateMac:
            return "duplicate_mac";
        case WriteStatus::AddressConflict:
            return "address_conflict";
        case WriteStatus::WriteProtected:
            return "write_protected";
        case WriteStatus::NotSent:
            return "not_sent";
        case WriteStatus::NotVerified:
            return "not_verified";
        case WriteStatus::Abandoned:
            return "abandoned";
    }
    // A value outside the enumerators yields an empty name.
    return "";
}

// 0 means done or nothing needed, 1 not found, 2 refused before sending, 3 nothing could be sent,
// and 4 sent or attempted but not confirmed, or blocked by write protection. Values outside the
// enumerators give 4.
int WriteStatusExit(WriteStatus status) {
    switch (status) {
        case WriteStatus::Verified:
        case WriteStatus::Written:
        case WriteStatus::Unchanged:
        case WriteStatus::WouldWrite:
            return 0;
        case WriteStatus::NotFound:
            return 1;
        case WriteStatus::Refused:
        case WriteStatus::DuplicateMac:
        case WriteStatus::AddressConflict:
            return 2;
        case WriteStatus::NotSent:
            return 3;
        case WriteStatus::WriteProtected:
        case WriteStatus::NotVerified:
        case WriteStatus::Abandoned:
            return 4;
    }
    return 4;
}

// Abandoned counts even when its detail says nothing went out.
bool WasSent(WriteStatus status) {
    return status == WriteStatus::Verified || status == WriteStatus::Written ||
           status == WriteStatus::NotVerified || status == WriteStatus::Abandoned;
}

SearchOutcome SearchRows(Platform& platform, int listenMs,
                         const std::vector<std::string>& interfaces, bool arrivalOrder) {
    SearchOutcome outcome;
    SocketLibraryUse use(platform.sockets);
    SearchSettings settings;
    settings.listenMs = listenMs;
    settings.interfaces = interfaces;
    std::size_t arrival = 0;
    const SearchRun run = SearchDevices(platform, settings, [&](const FoundedReply& reply) {
        // Once ReplyLimit rows are held, further replies are only counted in `dropped`.
        if (outcome.rows.size() == ReplyLimit) {
            ++outcome.dropped;
            return;
        }
        DeviceRow row;
        StoreFoundedReply(row.record, reply.data, reply.size);
        row.sender = reply.arrival.from;
        row.interfaceIndex = reply.arrival.interfaceIndex;
        // Numbers replies in the order they arrived, which is the order kept when arrivalOrder is
        // set.
        row.arrival = arrival++;
        outcome.rows.push_back(std::move(row));
    });
    // Throws when no socket opened, so that case cannot read as an empty search.
    if (!run.socketOpened) throw Exception(CannotCreateSocket);
    outcome.sent = run.sent;
    outcome.interfaces = run.interfaces;

    // Names for the interfaces the replies arrived on; the list is read again only when a reply
    // came in on an interface the request did not go out of.
    std::map<unsigned, std::string> names;
    for (const NetworkInterface& i : run.interfaces) names[i.index] = i.name;
    // Rows with interface index 0 need no name.
    const bool allNamed =
        std::all_of(outcome.rows.begin(), outcome.rows.end(), [&](const DeviceRow& r) {
            return r.interfaceIndex == 0 || names.count(r.interfaceIndex) != 0;
        });
    // emplace leaves the names from the run in place and only fills in missing indexes.
    if (!allNamed)
        for (const NetworkInterface& i : platform.sockets.ListInterfaces())
            names.emplace(i.index, i.name);
    for (DeviceRow& row : outcome.rows) {
        const auto name = names.find(row.interfaceIndex);
        if (name != names.end()) row.interfaceName = name->second;
    }
    // Runs before the sort, on the rows in arrival order.
    MarkDuplicateMacs(outcome.rows);
    if (!arrivalOrder) SortByMac(outcome.rows);
    return outcome;
}

std::vector<WriteResult> PreFlight(const std::vector<WriteRequest>& requests,
                                   const SearchOutcome& found, const WriteSettings& settings) {
    std::vector<WriteResult> results(requests.size());
    std::map<MacAddress, Ipv4Address> targets;
    // If two requests name the same MAC address, emplace keeps the first one's address as its
    // target.
    for (const WriteRequest& r : requests) targets.emplace(r.mac, r.ip);

    for (std::size_t i = 0; i < requests.size(); ++i) {
        const WriteRequest& wanted = requests[i];
        WriteResult& result = results[i];
        const std::string mac = FormatMacAddress(wanted.mac);
        const auto rows = RowsWithMac(found.rows, wanted.mac);
        // The checks run in a fixed order: not found, duplicate MAC address, unchanged, address
        // rules, conflicts, then write protection in a dry run only. The first one that applies
        // decides the status.
        if (rows.empty()) {
            result.status = WriteStatus::NotFound;
            result.detail = "no device with MAC address " + mac +
                            " answered; 'kelvaro-cli search' lists the devices that do";
            continue;
        }
        std::set<std::string> interfaceNames;
        std::set<unsigned> interfaceIndexes;
        std::set<Ipv4Address> senders;
        for (const DeviceRow* row : rows) {
            interfaceNames.insert(row->interfaceName);
            interfaceIndexes.insert(row->interfaceIndex);
            senders.insert(row->sender.address);
        }
        // Set even for DuplicateMac, so the result carries one of the rows it found.
        result.device = *rows.front();
        if (interfaceIndexes.size() > 1) {
            // A write goes out through the interface where its device was seen; here there is
            // no telling which one is meant.
            result.status = WriteStatus::DuplicateMac;
            result.detail = "MAC address " + mac + " answers through interfaces " +
                            JoinNames(interfaceNames) + "; name one with --interface";
            continue;
        }
        if (senders.size() > 1) {
            // The request names the device by its MAC address only: every one of them would
            // take it and come up with the same address.
            result.status = WriteStatus::DuplicateMac;
            result.detail = "devices at " + std::to_string(senders.size()) +
                            " addresses answer with MAC address " + mac +
                            "; a write would reach them all";
            continue;
        }
        const DeviceRow& device = *rows.front();
        // Checked before the address rules, so a device already at an address the rules would
        // refuse reports unchanged, not refused.
        if (ReportsValues(device, wanted, GatewayFor(wanted, device))) {
            result.status = WriteStatus::Unchanged;
            result.detail = "the device already reports these values; nothing to write";
            continue;
        }
        if (!settings.force) {
            const auto problems = AddressRuleProblems(wanted.ip, wanted.mask, wanted.gateway);
            if (!problems.empty()) {
                result.status = WriteStatus::Refused;
                result.detail = problems.front() + " (--force writes it all the same)";
                continue;
            }
            const std::string conflict = AddressConflict(wanted, device, targets, found);
            if (!conflict.empty()) {
                result.status = WriteStatus::AddressConflict;
                result.detail = conflict + " (--force writes it all the same)";
                continue;
            }
        }
        // Only a dry run stops on write protection; a real run warns in WriteVerified and sends
        // anyway.
        if (settings.dryRun && device.View().WriteProtected()) {
            result.status = WriteStatus::WriteProtected;
            result.detail = "device " + mac + " reports write protection and would ignore the "
                            "write; " + LiftWriteProtection;
            continue;
        }
        result.status = WriteStatus::WouldWrite;
        result.detail = "nothing sent (--dry-run)";
    }
    return results;
}

std::vector<WriteResult> WriteVerified(Platform& platform,
                                       const std::vector<WriteRequest>& requests,
                                       const SearchOutcome& found, const WriteSettings& settings,
                                       const Narrator& narrator, const WriteHooks& hooks) {
    std::vector<WriteResult> results = PreFlight(requests, found, settings);
    // The journal's Finish is called only when Begin gave an id. A journal failure only produces a
    // warning and leaves the result as it is.
    const auto settle = [&](std::size_t index) {
        WriteResult& result = results[index];
        if (hooks.journal != nullptr && !result.journalId.empty()) {
            try {
                hooks.journal->Finish(result.journalId, result);
            } catch (const std::exception& error) {
                narrator.warning(std::string("the journal keeps no outcome: ") + error.what());
            }
        }
        if (hooks.settled) hooks.settled(index, result);
    };
    // False when no stop hook is set.
    const auto stop = [&] { return hooks.stopRequested && hooks.stopRequested(); };

    std::vector<Pending> pending;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // In a dry run every result is settled as PreFlight left it, and the function returns
        // after this loop.
        if (settings.dryRun || results[i].status != WriteStatus::WouldWrite) {
            settle(i);
            continue;
        }
        const WriteRequest& wanted = requests[i];
        const DeviceRow& device = *results[i].device;
        // The request starts from the device's own record, so any field not overwritten below
        // keeps the value the device reported.
        Pending p{i, MakeConfigRequest(device.record), GatewayFor(wanted, device), {},
                  device.interfaceIndex};
        WriteAddressAt(p.request, field::SavedIp, wanted.ip);
        WriteAddressAt(p.request, field::SavedMask, wanted.mask);
        WriteAddressAt(p.request, field::SavedGateway, p.gateway);
        // Only SwitchBits are replaced; the other flag bits keep the device's saved value.
        if (wanted.switches)
            p.request[field::SavedFlags] = static_cast<std::uint8_t>(
                (p.request[field::SavedFlags] & ~SwitchBits) | (*wanted.switches & SwitchBits));
        // Out through the interface where the device answered, so that a device with the same
        // MAC address elsewhere does not take the write too.
        if (!device.interfaceName.empty())
            p.interfaces = {device.interfaceName};
        else
            p.interfaces = settings.interfaces;
        // Clears PreFlight's "nothing sent (--dry-run)" text.
        results[i].detail.clear();
        // A warning only; the request is still sent.
        if (device.View().WriteProtected())
            narrator.warning("device " + FormatMacAddress(wanted.mac) +
                             " reports write protection and may ignore the write; " +
                             LiftWriteProtection);
        pending.push_back(std::move(p));
    }
    if (settings.dryRun) return results;

    const auto abandon = [&](const std::vector<Pending>& left) {
        for (const Pending& p : left) {
            WriteResult& result = results[p.index];
            result.status = WriteStatus::Abandoned;
            result.detail = result.writes > 0
                                ? "sent; verification abandoned (interrupted)"
                                : "not sent (interrupted)";
            settle(p.index);
        }
    };

    // A negative retries value gives one attempt; retries 2 gives three.
    const int attemptsAllowed = 1 + std::max(0, settings.retries);
    // Each round sends to every pending device, then verifies all of them with one search.
    for (int attempt = 1; attempt <= attemptsAllowed && !pending.empty(); ++attempt) {
        std::vector<Pending> sent;
        for (std::size_t n = 0; n < pending.size(); ++n) {
            Pending& p = pending[n];
            // A stop between sends abandons the unsent rest of this round and the ones already
            // sent in it. `writes` then decides between "sent" and "not sent" in the detail.
            if (stop()) {
                abandon(std::vector<Pending>(pending.begin() + static_cast<long>(n), pending.end()));
                abandon(sent);
                return results;
            }
            WriteResult& result = results[p.index];
            const std::string mac = FormatMacAddress(requests[p.index].mac);
            narrator.progress("writing " + std::to_string(n + 1) + " of " +
                              std::to_string(pending.size()) + ": " + mac +
                              (attempt > 1 ? " (attempt " + std::to_string(attempt) + ")" : ""));
            // Begin runs only on the first send; a resend reuses the id, so one journal entry
            // covers every attempt.
            if (hooks.journal != nullptr && result.journalId.empty()) {
                try {
                    result.journalId = hooks.journal->Begin(*result.device, p.request, p.interfaces);
                } catch (const std::exception& error) {
                    result.status = WriteStatus::NotSent;
                    result.detail = std::string(error.what()) +
                                    "; nothing was sent (--no-journal writes without it)";
                    settle(p.index);
                    continue;
                }
            }
            ConfigSend send;
            std::string why;
            try {
                // Only Exception is caught here; other exception types leave the function.
                send = BroadcastConfigRequest(platform.sockets, p.request, p.interfaces);
                if (send.sent == 0)
                    why = send.error != 0 ? std::strerror(send.error) : "no interface can send it";
            } catch (const Exception& error) {
                why = error.Message();
            }
            result.writes += send.sent;
            // NotSent applies only when no attempt ever went out. For example, if attempt 2 sends
            // 0 but attempt 1 sent 1, the device gets a warning and stays pending for
            // verification.
            if (send.sent == 0 && result.writes == 0) {
                result.status = WriteStatus::NotSent;
                result.detail = "nothing was sent: " + why;
                settle(p.index);
                continue;
            }
            if (send.sent == 0) narrator.warning("write " + std::to_string(attempt) + " of " +
                                                 mac + " was not sent: " + why);
            sent.push_back(p);
        }
        // From here on, `pending` holds only the requests that went out at some point.
        pending = std::move(sent);
        if (pending.empty()) break;
        // Without verification, everything sent is marked written after the first round, with no
        // retries.
        if (!settings.verify) {
            for (const Pending& p : pending) {
                results[p.index].status = WriteStatus::Written;
                results[p.index].detail = "sent, not checked (--no-verify)";
                settle(p.index);
            }
            return results;
        }
        if (stop()) {
            abandon(pending);
            return results;
        }
        narrator.progress("verifying " + std::to_string(pending.size()) + " device(s)");
        SearchOutcome check;
        try {
            // Uses the settings' interfaces and sorts by MAC address, because arrivalOrder keeps
            // its default.
            check = SearchRows(platform, settings.listenMs, settings.interfaces);
        } catch (const Exception& error) {
            for (const Pending& p : pending) {
                results[p.index].status = WriteStatus::NotVerified;
                results[p.index].detail =
                    "sent, but the verification search failed: " + error.Message();
                settle(p.index);
            }
            return results;
        }
        std::vector<Pending> again;
        for (Pending& p : pending) {
            const WriteRequest& wanted = requests[p.index];
            WriteResult& result = results[p.index];
            std::vector<const DeviceRow*> rows;
            // A row counts if it came in on the interface where the device first answered, or if
            // either interface index is unknown.
            for (const DeviceRow* row : RowsWithMac(check.rows, wanted.mac))
                if (p.interfaceIndex == 0 || row->interfaceIndex == 0 ||
                    row->interfaceIndex == p.interfaceIndex)
                    rows.push_back(row);
            // Any one matching row that reports the values is enough to verify the write.
            const auto done = std::find_if(rows.begin(), rows.end(), [&](const DeviceRow* row) {
                return ReportsValues(*row, wanted, p.gateway);
            });
            if (done != rows.end()) {
                result.status = WriteStatus::Verified;
                result.detail.clear();
                result.verified = **done;
                settle(p.index);
                continue;
            }
            result.status = WriteStatus::NotVerified;
            if (rows.empty()) {
                result.detail =
                    "the device did not answer the verification search; search again with a "
                    "longer --timeout, or check the cable";
            } else if (rows.back()->View().WriteProtected()) {
                result.detail =
                    std::string("write protection still in force; ") + LiftWriteProtection;
            } else {
                result.detail = "the device still reports after-reboot " + Describe(*rows.back()) +
                                "; try again with more --retries";
            }
            // Kept for a resend in the next round; if no round is left, its NotVerified status and
            // detail stand.
            again.push_back(p);
        }
        pending = std::move(again);
    }
    // Whatever is still pending after the last allowed round is settled as NotVerified with its
    // last detail.
    for (const Pending& p : pending) settle(p.index);
    return results;
}

}  // namespace kelvaro::cli
