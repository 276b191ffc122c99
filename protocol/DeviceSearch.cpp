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

SearchRun SearchDevices(Platform& platform, const SearchSettings& settings,
                        const std::function<void(const FoundedReply&)>& onFounded) {
    SocketLayer& sockets = platform.sockets;
    SearchRun run;
    const SocketHandle socket = sockets.OpenUdpSocket();
    if (socket == InvalidSocket) return run;  // nothing can arrive: no point in waiting
    run.socketOpened = true;
    SocketCloser closer(sockets, socket);
    // Without port 5002 the replies would go to a port nobody listens on.
    if (sockets.Bind(socket, {AnyAddress, ConfigPort}) != 0) throw Exception(PortInUse);
    // Option results are not checked: a failed option shows as a search that finds less.
    sockets.SetOption(socket, SocketOption::Broadcast, 1);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, SearchTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, SearchTimeoutMs);
    sockets.SetOption(socket, SocketOption::ReceiveBufferBytes, SearchSocketBufferBytes);
    // Junk then costs the system a few instructions instead of the loop a receive each; where
    // the filter cannot be had, the loop below passes junk over itself.
    sockets.AttachPrefixFilter(socket, FoundedHeader.data(), FoundedHeader.size());

    run.interfaces = BroadcastInterfaces(sockets, settings.interfaces);
    run.sent = BroadcastThrough(sockets, socket, SearchRequest.data(), SearchRequest.size(), ConfigPort,
                     run.interfaces);
    const std::int64_t deadline = platform.clock.NowMs() + settings.listenMs;

    const bool filtered = !settings.interfaces.empty();
    // Only a reply's first bytes are kept; its real length comes with it.
    std::vector<std::uint8_t> heads(SearchReceiveBatch * DatagramSize);
    std::vector<ReceivedDatagram> slots(SearchReceiveBatch);
    for (std::int64_t left = settings.listenMs; left > 0;
         left = deadline - platform.clock.NowMs()) {
        const int taken = sockets.ReceiveBatch(socket, heads.data(), DatagramSize, slots.data(),
                                               SearchReceiveBatch, SearchReceiveBufferSize,
                                               static_cast<std::int32_t>(left));
        for (int i = 0; i < taken; ++i) {
            const std::uint8_t* head = heads.data() + static_cast<std::size_t>(i) * DatagramSize;
            const ReceivedDatagram& datagram = slots[static_cast<std::size_t>(i)];
            if (!IsFoundedReply(head, std::min(datagram.length, DatagramSize))) continue;
            if (filtered && !AnswersSearchThrough(datagram.arrival, run.interfaces)) continue;
            onFounded({head, datagram.length, datagram.arrival});
        }
    }
    return run;
}

int CollectDevices(Platform& platform, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored,
                   SlotInterfaces* arrivals) {
    int stored = 0;
    if (arrivals != nullptr) arrivals->fill(0);
    SearchDevices(platform, {}, [&](const FoundedReply& reply) {
        if (stored == static_cast<int>(table.size())) return;  // no slot left: ignored
        StoreFoundedReply(table[stored], reply.data, reply.size);
        if (arrivals != nullptr) (*arrivals)[stored] = reply.arrival.interfaceIndex;
        onDeviceStored(stored);
        ++stored;
    });
    return stored;
}

}  // namespace kelvaro
