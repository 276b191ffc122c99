#pragma once

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

constexpr std::int32_t ConfigSendTimeoutMs = 1000;

// Broadcasts one Config request to port 5002 from an unbound socket and awaits no answer.
// Starts and releases the socket library itself; raises "WinSock init failed." or
// "Can not create socket.".
void BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request);

}  // namespace kelvaro
