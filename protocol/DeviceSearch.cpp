#include "DeviceSearch.h"

#include <algorithm>
#include <vector>

#include "Broadcast.h"
#include "Exception.h"

namespace kelvaro {
namespace {

// Whether a reply answers a search through `interfaces`: it arrived on one of them, or was sent
// to one of their addresses. A device answers the address the request came from, but with two
// interfaces on one segment its reply may come in on the other one. A broadcast reply names no
// interface's address: for it, the arrival interface alone decides.
bool AnswersSearchThrough(const Arrival& arrival, const std::vector<NetworkInterface>& interfaces) {
    if (arrival.interfaceIndex == 0) return true;  // the system did not say: keep it
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const NetworkInterface& i) {
        return i.index == arrival.interfaceIndex ||
               std::find(i.addresses.begin(), i.addresses.end(), arrival.destination) !=
                   i.addresses.end();
    });
}

}  // namespace

StartedSearch::StartedSearch(Platform& platform, const SearchSettings& settings)
    : platform_(platform), settings_(settings) {
    SocketLayer& sockets = platform.sockets;
    socket_ = sockets.OpenUdpSocket();
    if (socket_ == InvalidSocket) return;  // nothing can arrive: no point in waiting
    run_.socketOpened = true;
    // Without port 5002 the replies would go to a port nobody listens on.
    if (sockets.Bind(socket_, {AnyAddress, ConfigPort}) != 0) {
        Close();
        throw Exception(PortInUse);
    }
    // Option results are not checked: a failed option shows as a search that finds less.
    sockets.SetOption(socket_, SocketOption::Broadcast, 1);
    sockets.SetOption(socket_, SocketOption::ReceiveTimeoutMs, SearchTimeoutMs);
    sockets.SetOption(socket_, SocketOption::SendTimeoutMs, SearchTimeoutMs);
    sockets.SetOption(socket_, SocketOption::ReceiveBufferBytes, SearchSocketBufferBytes);
    // Junk then costs the system a few instructions instead of the loop a receive each; where
    // the filter cannot be had, the loop below passes junk over itself.
    sockets.AttachPrefixFilter(socket_, FoundedHeader.data(), FoundedHeader.size());

    try {
        run_.interfaces = BroadcastInterfaces(sockets, settings.interfaces);
    } catch (...) {
        Close();
        throw;
    }
    run_.sent = BroadcastThrough(sockets, socket_, SearchRequest.data(), SearchRequest.size(),
                                 ConfigPort, run_.interfaces);
    deadline_ = platform.clock.NowMs() + settings.listenMs;
}

StartedSearch::~StartedSearch() { Close(); }

void StartedSearch::Close() {
    if (socket_ != InvalidSocket) platform_.sockets.CloseSocket(socket_);
    socket_ = InvalidSocket;
}

SearchRun StartedSearch::Finish(const std::function<void(const FoundedReply&)>& onFounded) {
    if (socket_ == InvalidSocket) return run_;
    const bool filtered = !settings_.interfaces.empty();
    // Only a reply's first bytes are kept; its real length comes with it.
    std::vector<std::uint8_t> heads(SearchReceiveBatch * DatagramSize);
    std::vector<ReceivedDatagram> slots(SearchReceiveBatch);
    const bool stoppable = static_cast<bool>(settings_.stopRequested);
    // One receive call; true when the search is complete.
    const auto receive = [&](std::int32_t waitMs, int& taken) {
        taken = platform_.sockets.ReceiveBatch(socket_, heads.data(), DatagramSize, slots.data(),
                                               SearchReceiveBatch, SearchReceiveBufferSize, waitMs);
        for (int i = 0; i < taken; ++i) {
            const std::uint8_t* head = heads.data() + static_cast<std::size_t>(i) * DatagramSize;
            const ReceivedDatagram& datagram = slots[static_cast<std::size_t>(i)];
            if (!IsFoundedReply(head, std::min(datagram.length, DatagramSize))) continue;
            if (filtered && !AnswersSearchThrough(datagram.arrival, run_.interfaces)) continue;
            onFounded({head, datagram.length, datagram.arrival});
        }
        return taken > 0 && settings_.complete && settings_.complete();
    };
    bool complete = false;
    int taken = 0;
    for (std::int64_t left = deadline_ - platform_.clock.NowMs(); left > 0;
         left = deadline_ - platform_.clock.NowMs()) {
        if (stoppable && settings_.stopRequested()) {
            run_.stopped = true;
            break;
        }
        const std::int64_t wait = stoppable ? std::min<std::int64_t>(left, SearchPollMs) : left;
        if ((complete = receive(static_cast<std::int32_t>(wait), taken))) break;
    }
    // What arrived within the listen is still queued when the program came late to read it (a
    // loaded machine, a slow start): it is read now, without waiting for more, until a receive
    // finds the queue empty. The bound keeps a flood from holding the search open.
    if (!complete && !run_.stopped && !(stoppable && settings_.stopRequested())) {
        for (int reads = 0; reads < SearchDrainLimit; ++reads) {
            if (receive(0, taken) || taken < 0) break;
        }
    }
    Close();
    return run_;
}

SearchRun SearchDevices(Platform& platform, const SearchSettings& settings,
                        const std::function<void(const FoundedReply&)>& onFounded) {
    return StartedSearch(platform, settings).Finish(onFounded);
}

int CollectDevices(StartedSearch& search, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored, SlotInterfaces* arrivals) {
    int stored = 0;
    if (arrivals != nullptr) arrivals->fill(0);
    search.Finish([&](const FoundedReply& reply) {
        if (stored == static_cast<int>(table.size())) return;  // no slot left: ignored
        StoreFoundedReply(table[stored], reply.data, reply.size);
        if (arrivals != nullptr) (*arrivals)[stored] = reply.arrival.interfaceIndex;
        onDeviceStored(stored);
        ++stored;
    });
    return stored;
}

int CollectDevices(Platform& platform, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored, SlotInterfaces* arrivals) {
    StartedSearch search(platform, {});
    return CollectDevices(search, table, onDeviceStored, arrivals);
}

}  // namespace kelvaro
