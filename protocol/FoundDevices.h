#pragma once

// The devices a search found, as the commands and the writes see them: each Founded reply's record
// with where it came from (the interface it arrived on, the sender), in MAC order or in the order
// of arrival.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "DeviceSearch.h"
#include "SocketLayer.h"

namespace kelvaro {

// More replies than this in one search are dropped (and counted).
constexpr std::size_t ReplyLimit = 4096;

// One reply.
struct DeviceRow {
    ConfigDatagram record{};
    unsigned interfaceIndex = 0;  // 0 when the system did not say
    std::string interfaceName;    // empty when unknown
    Ipv4Endpoint sender;
    std::size_t arrival = 0;  // the reply's place in the order of arrival
    // Another reply gave the same MAC address from another sender address or through another
    // interface: a write by MAC address cannot tell the devices apart.
    bool duplicateMac = false;

    DeviceRecord View() const { return DeviceRecord(record); }
    MacAddress Mac() const { return View().Mac(); }
};

// Flags every row whose MAC address also came from another sender address or interface. One
// device that answers twice through one interface is no duplicate.
void MarkDuplicateMacs(std::vector<DeviceRow>& rows);

// By MAC address, then interface name, then sender; the order of arrival breaks ties.
void SortByMac(std::vector<DeviceRow>& rows);

struct SearchOutcome {
    std::vector<DeviceRow> rows;  // sorted by MAC address, duplicate MAC addresses flagged
    std::size_t dropped = 0;      // replies beyond ReplyLimit
    std::size_t passedOver = 0;   // replies whose MAC no device has (RowSearch::deviceMacsOnly)
    int sent = 0;                 // Search requests that left
    bool stopped = false;         // ended early by `stopRequested`
    // The interfaces the request went out of (none: by the routing table).
    std::vector<NetworkInterface> interfaces;
};

struct RowSearch {
    int listenMs = SearchListenMs;
    std::vector<std::string> interfaces;  // empty: every interface that can broadcast
    bool arrivalOrder = false;            // rows in the order they came; else by MAC address
    // Replies whose MAC address is all zeros or a group address come from no device: passed
    // over and counted rather than made rows.
    bool deviceMacsOnly = false;
    // Polled while the search listens: true ends it at once (an interrupt).
    std::function<bool()> stopRequested;
    // Asked after each batch of replies with the rows so far: true ends the search before its
    // listen is over (everything it was for has answered).
    std::function<bool(const std::vector<DeviceRow>&)> complete;
};

// One search on every interface that can broadcast, or on the named ones. Holds the socket
// library use itself. Raises Exception when the port is taken, a named interface cannot
// broadcast, or no socket can be had.
SearchOutcome SearchRows(Platform& platform, const RowSearch& request);

// The rows that carry `mac`, in the search's order.
std::vector<const DeviceRow*> RowsWithMac(const std::vector<DeviceRow>& rows,
                                          const MacAddress& mac);

}  // namespace kelvaro
