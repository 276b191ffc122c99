#include "ConfigWrite.h"

#include <algorithm>
#include <optional>

#include "Broadcast.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {
namespace {

template <typename ChooseInterfaces>
ConfigSend SendConfig(SocketLayer& sockets, const ConfigDatagram& request,
                      ChooseInterfaces chooseInterfaces) {
    SocketLibraryUse use(sockets);
    const SocketHandle socket = sockets.OpenUdpSocket();
    if (socket == InvalidSocket) throw Exception(CannotCreateSocket);
    SocketCloser closer(sockets, socket);
    // Unbound: the system picks the source port at the send. Option results are not checked;
    // the device's next Founded reply is the only confirmation there is.
    sockets.SetOption(socket, SocketOption::Broadcast, 1);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, ConfigSendTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, ConfigSendTimeoutMs);
    const std::optional<std::vector<NetworkInterface>> via = chooseInterfaces();
    ConfigSend result;
    if (!via) return result;
    result.sent = BroadcastThrough(sockets, socket, request.data(), request.size(), ConfigPort,
                                   *via, &result.error);
    return result;
}

}  // namespace

ConfigSend BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request,
                                  const std::vector<std::string>& interfaces) {
    return SendConfig(sockets, request, [&]() -> std::optional<std::vector<NetworkInterface>> {
        return BroadcastInterfaces(sockets, interfaces);
    });
}

ConfigSend BroadcastConfigRequestVia(SocketLayer& sockets, const ConfigDatagram& request,
                                     unsigned interfaceIndex) {
    return SendConfig(sockets, request, [&]() -> std::optional<std::vector<NetworkInterface>> {
        std::vector<NetworkInterface> usable = BroadcastInterfaces(sockets);
        if (interfaceIndex == 0) return usable;
        const auto found =
            std::find_if(usable.begin(), usable.end(),
                         [&](const NetworkInterface& i) { return i.index == interfaceIndex; });
        if (found == usable.end()) return std::nullopt;
        return std::vector<NetworkInterface>{*found};
    });
}

}  // namespace kelvaro
