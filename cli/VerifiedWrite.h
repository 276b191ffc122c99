#pragma once

// Searches and verified writes as kelvaro-cli runs them over the protocol core: a search that
// keeps its replies with where they came from, and writes that are checked by searching again
// until the device reports the new after-reboot values.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceRows.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

// More replies than this in one search are dropped (and counted).
constexpr std::size_t ReplyLimit = 4096;
constexpr int DefaultRetries = 2;

// Where progress and warnings go; the command decides whether progress is shown at all.
struct Narrator {
    std::function<void(const std::string&)> progress;
    std::function<void(const std::string&)> warning;
};

struct SearchOutcome {
    std::vector<DeviceRow> rows;  // arrival order, duplicate MAC addresses flagged
    std::size_t dropped = 0;      // replies beyond ReplyLimit
};

// One search on every interface that can broadcast, or on the named ones, listening `listenMs`
// on the monotonic clock. Holds the socket library use itself. Raises Exception when the port is
// taken, a named interface cannot broadcast, or no socket can be had.
SearchOutcome SearchRows(Platform& platform, int listenMs,
                         const std::vector<std::string>& interfaces);

struct WriteRequest {
    MacAddress mac{};
    Ipv4Address ip{};
    Ipv4Address mask{};
    std::optional<Ipv4Address> gateway;  // none: the device keeps its after-reboot gateway
};

enum class WriteStatus { Verified, Unchecked, NotVerified, NotFound, Refused };

struct WriteResult {
    WriteStatus status = WriteStatus::NotFound;
    int attempts = 0;    // Config requests sent
    std::string detail;  // why, for anything but Verified
};

struct WriteSettings {
    int listenMs = 1000;
    std::vector<std::string> interfaces;
    int retries = DefaultRetries;
    bool verify = true;
};

// Writes each request into the device that answered `found` with its MAC address: the Config
// request is that device's reply under the Config header with the new values. Refuses a MAC
// address that two senders gave. Warns of write protection, and sends all the same. Unless
// `verify` is off, searches again after the writes; devices that do not yet report the new
// after-reboot values are written again, up to `retries` times, each followed by one search.
// Results come in the order of `requests`. Raises Exception as SearchRows does.
std::vector<WriteResult> WriteVerified(Platform& platform,
                                       const std::vector<WriteRequest>& requests,
                                       const std::vector<DeviceRow>& found,
                                       const WriteSettings& settings, const Narrator& narrator);

// How to lift write protection, for warnings and results.
extern const char* const LiftWriteProtection;

}  // namespace kelvaro::cli
