#include "VerifiedWrite.h"

#include <algorithm>
#include <map>
#include <set>

#include "AddressRules.h"
#include "ConfigWrite.h"
#include "DeviceSearch.h"
#include "SocketLibraryUse.h"

namespace kelvaro::cli {

const char* const LiftWriteProtection =
    "lift it at the device: set its WP jumper or press its WP button";

namespace {

// The rows that carry `mac`, in arrival order.
std::vector<const DeviceRow*> RowsWithMac(const std::vector<DeviceRow>& rows,
                                          const MacAddress& mac) {
    std::vector<const DeviceRow*> matching;
    for (const DeviceRow& row : rows)
        if (row.Mac() == mac) matching.push_back(&row);
    return matching;
}

void WriteAddress(ConfigDatagram& request, std::size_t offset, const Ipv4Address& address) {
    std::copy(address.begin(), address.end(), request.begin() + static_cast<long>(offset));
}

struct Pending {
    std::size_t index;       // into the requests
    ConfigDatagram request;  // the Config request as last sent
    Ipv4Address gateway;     // the after-reboot gateway the device must then report
};

bool ReportsNewValues(const DeviceRow& row, const WriteRequest& wanted,
                      const Ipv4Address& gateway) {
    return row.Address(field::SavedIp) == wanted.ip &&
           row.Address(field::SavedMask) == wanted.mask &&
           row.Address(field::SavedGateway) == gateway;
}

std::string Describe(const DeviceRow& row) {
    return DottedQuad(row.Address(field::SavedIp)) + " mask " +
           DottedQuad(row.Address(field::SavedMask)) + " gateway " +
           DottedQuad(row.Address(field::SavedGateway));
}

}  // namespace

SearchOutcome SearchRows(Platform& platform, int listenMs,
                         const std::vector<std::string>& interfaces) {
    SearchOutcome outcome;
    SocketLibraryUse use(platform.sockets);
    SearchSettings settings;
    settings.listenMs = listenMs;
    settings.interfaces = interfaces;
    const SearchRun run = SearchDevices(platform, settings, [&](const FoundedReply& reply) {
        if (outcome.rows.size() == ReplyLimit) {
            ++outcome.dropped;
            return;
        }
        DeviceRow row;
        StoreFoundedReply(row.record, reply.data, reply.size);
        row.sender = reply.arrival.from;
        row.interfaceIndex = reply.arrival.interfaceIndex;
        outcome.rows.push_back(std::move(row));
    });
    if (!run.socketOpened) throw Exception(CannotCreateSocket);

    // Names for the interfaces the replies arrived on; the list is read again only when a reply
    // came in on an interface the request did not go out of.
    std::map<unsigned, std::string> names;
    for (const NetworkInterface& i : run.interfaces) names[i.index] = i.name;
    const bool allNamed =
        std::all_of(outcome.rows.begin(), outcome.rows.end(), [&](const DeviceRow& r) {
            return r.interfaceIndex == 0 || names.count(r.interfaceIndex) != 0;
        });
    if (!allNamed)
        for (const NetworkInterface& i : platform.sockets.ListInterfaces())
            names.emplace(i.index, i.name);
    for (DeviceRow& row : outcome.rows) {
        const auto name = names.find(row.interfaceIndex);
        if (name != names.end()) row.interfaceName = name->second;
    }
    MarkDuplicateMacs(outcome.rows);
    return outcome;
}

std::vector<WriteResult> WriteVerified(Platform& platform,
                                       const std::vector<WriteRequest>& requests,
                                       const std::vector<DeviceRow>& found,
                                       const WriteSettings& settings, const Narrator& narrator) {
    std::vector<WriteResult> results(requests.size());
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const WriteRequest& wanted = requests[i];
        const std::string mac = FormatMacAddress(wanted.mac);
        const auto rows = RowsWithMac(found, wanted.mac);
        if (rows.empty()) {
            results[i] = {WriteStatus::NotFound, 0,
                          "no device with MAC address " + mac + " answered"};
            continue;
        }
        std::set<Ipv4Address> senders;
        for (const DeviceRow* row : rows) senders.insert(row->sender.address);
        if (senders.size() > 1) {
            // The request names the device by its MAC address only: every one of them would
            // take it and come up with the same address.
            results[i] = {WriteStatus::Refused, 0,
                          "devices at " + std::to_string(senders.size()) +
                              " addresses answer with MAC address " + mac +
                              "; a write would reach them all"};
            continue;
        }
        const DeviceRow& device = *rows.front();
        ConfigDatagram request = MakeConfigRequest(device.record);
        const Ipv4Address gateway = wanted.gateway.value_or(device.Address(field::SavedGateway));
        WriteAddress(request, field::SavedIp, wanted.ip);
        WriteAddress(request, field::SavedMask, wanted.mask);
        WriteAddress(request, field::SavedGateway, gateway);
        if (device.WriteProtected())
            narrator.warning("device " + mac +
                             " reports write protection and may ignore the write; " +
                             LiftWriteProtection);
        pending.push_back({i, request, gateway});
    }

    const int attemptsAllowed = 1 + std::max(0, settings.retries);
    for (int attempt = 1; attempt <= attemptsAllowed && !pending.empty(); ++attempt) {
        for (std::size_t n = 0; n < pending.size(); ++n) {
            const Pending& p = pending[n];
            narrator.progress("writing " + std::to_string(n + 1) + " of " +
                              std::to_string(pending.size()) + ": " +
                              FormatMacAddress(requests[p.index].mac) +
                              (attempt > 1 ? " (attempt " + std::to_string(attempt) + ")" : ""));
            BroadcastConfigRequest(platform.sockets, p.request, settings.interfaces);
            results[p.index].attempts = attempt;
        }
        if (!settings.verify) {
            for (const Pending& p : pending)
                results[p.index] = {WriteStatus::Unchecked, 1,
                                    "written, not checked (--no-verify)"};
            return results;
        }
        narrator.progress("verifying " + std::to_string(pending.size()) + " device(s)");
        const SearchOutcome check = SearchRows(platform, settings.listenMs, settings.interfaces);
        std::vector<Pending> again;
        for (Pending& p : pending) {
            const WriteRequest& wanted = requests[p.index];
            WriteResult& result = results[p.index];
            const auto rows = RowsWithMac(check.rows, wanted.mac);
            const bool done = std::any_of(rows.begin(), rows.end(), [&](const DeviceRow* row) {
                return ReportsNewValues(*row, wanted, p.gateway);
            });
            if (done) {
                result.status = WriteStatus::Verified;
                result.detail.clear();
                continue;
            }
            result.status = WriteStatus::NotVerified;
            if (rows.empty()) {
                result.detail = "the device did not answer the verification search";
            } else if (rows.back()->WriteProtected()) {
                result.detail =
                    std::string("write protection still in force; ") + LiftWriteProtection;
            } else {
                result.detail = "the device still reports after-reboot " + Describe(*rows.back());
            }
            again.push_back(p);
        }
        pending = std::move(again);
    }
    return results;
}

}  // namespace kelvaro::cli
