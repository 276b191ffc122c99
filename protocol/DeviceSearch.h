#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

// Why a search could not start: another program holds the port its replies come to.
inline constexpr const char* PortInUse = "UDP port 5002 is in use.";

// The longest reply a search takes; a longer one is lost, as on the platform the program was
// designed for. Of a reply only its first DatagramSize bytes matter.
constexpr std::size_t SearchReceiveBufferSize = 64000;
// How many datagrams one receive call of a search takes at most, when that many are waiting.
constexpr int SearchReceiveBatch = 32;
constexpr std::int32_t SearchTimeoutMs = 1000;
// How long a search listens, counted on the monotonic clock from the send of its request.
constexpr std::int32_t SearchListenMs = 1000;
// Asked of the system for the search socket, so that a burst of replies (or of junk) is queued
// rather than dropped while the loop works through it.
constexpr std::int32_t SearchSocketBufferBytes = 8 * 1024 * 1024;

// At its deadline a search still reads what is queued on its socket, in at most this many
// receives (each takes one datagram or more): more than its receive buffer can hold of the
// shortest reply.
constexpr int SearchDrainLimit = SearchSocketBufferBytes / 256;

struct SearchSettings {
    std::int32_t listenMs = SearchListenMs;
    // Empty: every interface that can broadcast. Otherwise just these, and a reply is passed
    // over unless it arrived on one of them or was sent to one of their addresses (two
    // interfaces on one segment: the reply to one may arrive on the other).
    std::vector<std::string> interfaces;
    // Polled while the search listens, at least every SearchPollMs: true ends it at once.
    std::function<bool()> stopRequested;
    // Asked after each batch of replies: true ends the search before its listen is over.
    std::function<bool()> complete;
};

// How long a receive waits at most when the search can be stopped, so that a stop is seen soon.
constexpr std::int32_t SearchPollMs = 50;

// One Founded reply as it arrived: `size` is its whole length, and `data` holds its first
// min(size, DatagramSize) bytes, all that a reply carries for the program; `data` lives only for
// the call it is passed to.
struct FoundedReply {
    const std::uint8_t* data;
    std::size_t size;
    Arrival arrival;
};

struct SearchRun {
    bool socketOpened = false;
    int sent = 0;          // Search requests that left
    bool stopped = false;  // ended by `stopRequested` before its listen was over
    // The interfaces the request went out of (none: it went by the routing table).
    std::vector<NetworkInterface> interfaces;
};

// Sends the Search request from port 5002 (on a socket that lets the system drop, where it can,
// every datagram that is no Founded reply before it is queued) out of every interface that can
// broadcast and passes each Founded reply to `onFounded`, in arrival order, never merged, until
// `listenMs` have passed since the send; then those already queued, without waiting (all that
// arrived in time, however late the caller came to read them). Each receive waits at most the
// time left. When no socket
// can be had, it ends at once having found nothing. Raises Exception("UDP port 5002 is in use.")
// when the port cannot be bound, and Exception for an interface named in `settings` that cannot
// broadcast. The caller holds the socket library use around the call.
SearchRun SearchDevices(Platform& platform, const SearchSettings& settings,
                        const std::function<void(const FoundedReply&)>& onFounded);

// A search in two steps: the constructor opens the socket, binds port 5002 and sends the
// request; Finish listens until `listenMs` after the send, passing each reply as SearchDevices
// does. Replies that arrive in between wait in the socket's receive buffer, so the caller may do
// other work first (the window builds its form). The constructor raises as SearchDevices does;
// the socket is closed on every way out.
class StartedSearch {
public:
    StartedSearch(Platform& platform, const SearchSettings& settings);
    ~StartedSearch();
    StartedSearch(const StartedSearch&) = delete;
    StartedSearch& operator=(const StartedSearch&) = delete;

    SearchRun Finish(const std::function<void(const FoundedReply&)>& onFounded);

private:
    void Close();

    Platform& platform_;
    SearchSettings settings_;
    SearchRun run_;
    SocketHandle socket_ = InvalidSocket;
    std::int64_t deadline_ = 0;
};

// The window's search: reply N goes into slot N; replies beyond the last slot are ignored.
// `onDeviceStored(n)` runs once per stored reply, after slot n is written. Returns the number of
// replies stored. `arrivals`, when given, gets the interface each stored reply arrived on (0 when
// the system did not say), slot by slot.
using SlotInterfaces = std::array<unsigned, DeviceSlots>;
int CollectDevices(Platform& platform, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored,
                   SlotInterfaces* arrivals = nullptr);
// The same over a search already started.
int CollectDevices(StartedSearch& search, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored,
                   SlotInterfaces* arrivals = nullptr);

}  // namespace kelvaro
