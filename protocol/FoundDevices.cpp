/*
 * Builds the row list a command works with. SearchRows runs one search and turns each accepted
 * Founded reply into a DeviceRow tagged with its sender, interface and arrival number. It then
 * names the interfaces, flags shared MAC addresses and, unless arrival order is asked for, sorts
 * by MAC.
 */
#include "FoundDevices.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "DeviceSearch.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

void MarkDuplicateMacs(std::vector<DeviceRow>& rows) {
    std::map<MacAddress, std::set<std::pair<unsigned, Ipv4Address>>> seen;
    for (const DeviceRow& row : rows)
        seen[row.Mac()].insert({row.interfaceIndex, row.sender.address});
    for (DeviceRow& row : rows) row.duplicateMac = seen[row.Mac()].size() > 1;
}

void SortByMac(std::vector<DeviceRow>& rows) {
    const auto key = [](const DeviceRow& row) {
        // The interface name is compared through a reference, not a copy. Since SearchRows numbers
        // arrivals without repeats, no two keys tie and the order is fully fixed.
        return std::make_tuple(row.Mac(), std::cref(row.interfaceName), row.sender.address,
                               row.arrival);
    };
    std::sort(rows.begin(), rows.end(),
              [&](const DeviceRow& a, const DeviceRow& b) { return key(a) < key(b); });
}

std::vector<const DeviceRow*> RowsWithMac(const std::vector<DeviceRow>& rows,
                                          const MacAddress& mac) {
    std::vector<const DeviceRow*> matching;
    for (const DeviceRow& row : rows)
        if (row.Mac() == mac) matching.push_back(&row);
    return matching;
}

SearchOutcome SearchRows(Platform& platform, const RowSearch& request) {
    SearchOutcome outcome;
    SocketLibraryUse use(platform.sockets);
    SearchSettings settings;
    settings.listenMs = request.listenMs;
    settings.interfaces = request.interfaces;
    settings.stopRequested = request.stopRequested;
    // The lambda captures outcome by reference, so each call sees the rows stored so far.
    if (request.complete) settings.complete = [&] { return request.complete(outcome.rows); };
    std::size_t arrival = 0;
    const SearchRun run = SearchDevices(platform, settings, [&](const FoundedReply& reply) {
        DeviceRow row;
        StoreFoundedReply(row.record, reply.data, reply.size);
        // Passed-over replies are counted before the limit check, so they neither use up
        // ReplyLimit nor count as dropped. Arrival numbers go only to kept rows, which leaves no
        // gaps.
        if (request.deviceMacsOnly && !IsDeviceMac(row.Mac())) {
            ++outcome.passedOver;
            return;
        }
        if (outcome.rows.size() == ReplyLimit) {
            ++outcome.dropped;
            return;
        }
        row.sender = reply.arrival.from;
        row.interfaceIndex = reply.arrival.interfaceIndex;
        row.arrival = arrival++;
        outcome.rows.push_back(std::move(row));
    });
    if (!run.socketOpened) throw Exception(CannotCreateSocket);
    outcome.sent = run.sent;
    outcome.stopped = run.stopped;
    outcome.interfaces = run.interfaces;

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
    if (!request.arrivalOrder) SortByMac(outcome.rows);
    return outcome;
}

}  // namespace kelvaro
