#include "ConfigWrite.h"

#include "Exception.h"
#include "SocketLibraryUse.h"

namespace kelvaro {

void BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request) {
    SocketLibraryUse use(sockets);
    const SocketHandle socket = sockets.OpenUdpSocket();
    if (socket == InvalidSocket) throw Exception(CannotCreateSocket);
    // Unbound: the system picks the source port at the send. Option and send results are not
    // reported; the device's next Founded reply is the only confirmation there is.
    sockets.SetOption(socket, SocketOption::Broadcast, 1);
    sockets.SetOption(socket, SocketOption::ReceiveTimeoutMs, ConfigSendTimeoutMs);
    sockets.SetOption(socket, SocketOption::SendTimeoutMs, ConfigSendTimeoutMs);
    sockets.SendTo(socket, request.data(), request.size(), {LimitedBroadcast, ConfigPort});
    sockets.CloseSocket(socket);
}

}  // namespace kelvaro
