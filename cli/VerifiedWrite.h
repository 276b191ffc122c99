#pragma once

// Searches and verified writes as kelvaro-cli runs them over the protocol core: a search that
// keeps its replies with where they came from; a pre-flight that settles, before anything is
// sent, every request that cannot or need not be written; and writes that are checked by
// searching again until the device reports the new after-reboot values.

#include <atomic>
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
    std::vector<DeviceRow> rows;  // sorted by MAC address, duplicate MAC addresses flagged
    std::size_t dropped = 0;      // replies beyond ReplyLimit
    int sent = 0;                 // Search requests that left
    // The interfaces the request went out of (none: by the routing table).
    std::vector<NetworkInterface> interfaces;
};

// One search on every interface that can broadcast, or on the named ones, listening `listenMs`
// on the monotonic clock. Holds the socket library use itself. Raises Exception when the port is
// taken, a named interface cannot broadcast, or no socket can be had. Rows come sorted by MAC
// address unless `arrivalOrder`.
SearchOutcome SearchRows(Platform& platform, int listenMs,
                         const std::vector<std::string>& interfaces, bool arrivalOrder = false);

struct WriteRequest {
    MacAddress mac{};
    Ipv4Address ip{};
    Ipv4Address mask{};
    std::optional<Ipv4Address> gateway;  // none: the device keeps its after-reboot gateway
    // The DHCP, IP gleaning and AutoIP bits of the after-reboot flags (an undo puts them back);
    // none: the device keeps its own.
    std::optional<std::uint8_t> switches;
};

// The after-reboot flag bits that a write may set: DHCP, IP gleaning, AutoIP.
constexpr std::uint8_t SwitchBits = flag::Switches;

enum class WriteStatus {
    Verified,         // the device reports the new values
    Written,          // sent, not checked (no verification asked for)
    Unchanged,        // the device already reports the values: nothing sent
    WouldWrite,       // dry run: would be sent
    NotFound,         // no device answered with the MAC address
    Refused,          // the values break a rule
    DuplicateMac,     // more than one device answers with the MAC address
    AddressConflict,  // another device or this machine holds the address
    WriteProtected,   // dry run: the device reports write protection
    NotSent,          // no Config request could leave
    NotVerified,      // sent, but the device does not report the new values
    Abandoned,        // interrupted before the outcome was known
};

// The result's name in every output ("not_verified"), and the exit status it stands for.
const char* WriteStatusName(WriteStatus status);
int WriteStatusExit(WriteStatus status);
// Sent at least once: the device may hold the new values.
bool WasSent(WriteStatus status);

struct WriteResult {
    WriteStatus status = WriteStatus::NotFound;
    int writes = 0;                     // Config datagrams that left
    std::string detail;                 // why, for anything but Verified, Written and Unchanged
    std::optional<DeviceRow> device;    // as the search found it
    std::optional<DeviceRow> verified;  // as the verification search found it
    std::string journalId;
};

struct WriteSettings {
    int listenMs = 1000;
    std::vector<std::string> interfaces;
    int retries = DefaultRetries;
    bool verify = true;
    bool force = false;   // write values and addresses that the checks refuse
    bool dryRun = false;  // settle every request as it would go, send nothing
};

// Records each write before it is sent and its outcome after: the journal. Begin throws
// std::exception, with a message naming the file and the cause, when the entry cannot be kept;
// the write is then not sent.
class WriteJournal {
public:
    virtual ~WriteJournal() = default;
    virtual std::string Begin(const DeviceRow& device, const ConfigDatagram& request,
                              const std::vector<std::string>& interfaces) = 0;
    virtual void Finish(const std::string& id, const WriteResult& result) = 0;
};

struct WriteHooks {
    // Called once per request as soon as its result is final, in the order they settle.
    std::function<void(std::size_t index, const WriteResult&)> settled;
    // Polled between steps: true stops the run; what was sent is reported Abandoned.
    std::function<bool()> stopRequested;
    WriteJournal* journal = nullptr;
};

// The pre-flight of `requests` against `found` (a search's rows): found, not found, duplicate
// MAC address, write protection, values that break the rules, addresses that another found
// device or this machine (`found`'s interfaces) holds after the requests are carried out, and
// values the device already reports. Results hold WouldWrite for what is to be sent.
std::vector<WriteResult> PreFlight(const std::vector<WriteRequest>& requests,
                                   const SearchOutcome& found, const WriteSettings& settings);

// Writes each request that the pre-flight lets through into the device that answered `found`
// with its MAC address, through the interface it answered on: the Config request is that
// device's reply under the Config header with the new values. Warns of write protection and
// sends all the same. Unless `verify` is off, searches again after the writes; devices that do
// not yet report the new after-reboot values are written again, up to `retries` times, each
// followed by one search. Results come in the order of `requests`. With `dryRun`, returns the
// pre-flight.
std::vector<WriteResult> WriteVerified(Platform& platform,
                                       const std::vector<WriteRequest>& requests,
                                       const SearchOutcome& found, const WriteSettings& settings,
                                       const Narrator& narrator, const WriteHooks& hooks = {});

// How to lift write protection, for warnings and results.
extern const char* const LiftWriteProtection;

}  // namespace kelvaro::cli
