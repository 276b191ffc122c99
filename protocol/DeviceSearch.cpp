#include "DeviceSearch.h"

#include <vector>

namespace kelvaro {

int CollectDevices(Platform& platform, DeviceTableSlots& table,
                   const std::function<void(int slot)>& onDeviceStored) {
    SocketLayer& sockets = platform.sockets;
    // The results of socket, bind, option and send calls are not checked: a failed step shows
    // as a search that finds nothing.
    const SocketHandle socket = sockets.OpenUdpSocket();
    sockets.Bind(socket, {AnyAddress, ConfigPort});
    sockets.SetOption(socket, SocketOption::Broadcast, 1);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, SearchTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, SearchTimeoutMs);
    sockets.SendTo(socket, SearchRequest.data(), SearchRequest.size(),
                   {LimitedBroadcast, ConfigPort});
    const std::int64_t startSecond = platform.clock.NowSeconds();

    std::vector<std::uint8_t> buffer(SearchReceiveBufferSize);
    int stored = 0;
    do {
        Ipv4Endpoint sender;  // filled by every receive, never used
        const long received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(), &sender);
        if (received < 0 || !IsFoundedReply(buffer.data(), static_cast<std::size_t>(received)))
            continue;
        if (stored == static_cast<int>(table.size())) continue;  // no slot left: ignored
        StoreFoundedReply(table[stored], buffer.data(), static_cast<std::size_t>(received));
        onDeviceStored(stored);
        ++stored;
    } while (platform.clock.NowSeconds() - startSecond < 1);

    sockets.CloseSocket(socket);
    return stored;
}

}  // namespace kelvaro
