#include "ConfigWrite.h"

#include "Broadcast.h"
#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

void BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request,
                            const std::vector<std::string>& interfaces) {
    SocketLibraryUse use(sockets);
    const SocketHandle socket = sockets.OpenUdpSocket();
    if (socket == InvalidSocket) throw Exception(CannotCreateSocket);
    SocketCloser closer(sockets, socket);
    // Unbound: the system picks the source port at the send. Option and send results are not
    // reported; the device's next Founded reply is the only confirmation there is.
    sockets.SetOption(socket, SocketOption::Broadcast, 1);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, ConfigSendTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, ConfigSendTimeoutMs);
    BroadcastThrough(sockets, socket, request.data(), request.size(), ConfigPort,
                     BroadcastInterfaces(sockets, interfaces));
}

}  // namespace kelvaro
