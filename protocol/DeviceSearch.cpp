#include "DeviceSearch.h"

#include <algorithm>
#include <vector>

#include "Broadcast.h"
#include "Exception.h"

namespace kelvaro {
namespace {

bool ArrivedThrough(const Arrival& arrival, const std::vector<NetworkInterface>& interfaces) {
    if (arrival.interfaceIndex == 0) return true;  // the system did not say: keep it
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const NetworkInterface& i) {
        return i.index == arrival.interfaceIndex;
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

    run.interfaces = BroadcastInterfaces(sockets, settings.interfaces);
    run.sent = BroadcastThrough(sockets, socket, SearchRequest.data(), SearchRequest.size(), ConfigPort,
                     run.interfaces);
    const std::int64_t deadline = platform.clock.NowMs() + settings.listenMs;

    const bool filtered = !settings.interfaces.empty();
    std::vector<std::uint8_t> buffer(SearchReceiveBufferSize);
    for (std::int64_t left = settings.listenMs; left > 0; left = deadline - platform.clock.NowMs()) {
        Arrival arrival;
        const long received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(),
                                                  static_cast<std::int32_t>(left), &arrival);
        if (received < 0 || !IsFoundedReply(buffer.data(), static_cast<std::size_t>(received)))
            continue;
        if (filtered && !ArrivedThrough(arrival, run.interfaces)) continue;
        onFounded({buffer.data(), static_cast<std::size_t>(received), arrival});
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
