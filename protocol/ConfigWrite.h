#pragma once

#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

constexpr std::int32_t ConfigSendTimeoutMs = 1000;

// Broadcasts one Config request to port 5002 from an unbound socket, once through every interface
// that can broadcast (or only the named ones), and awaits no answer. Only the device whose MAC
// address the request carries takes it. Starts and releases the socket library itself; raises
// "WinSock init failed." or "Can not create socket.", and Exception for a named interface that
// cannot broadcast.
void BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request,
                            const std::vector<std::string>& interfaces = {});

}  // namespace kelvaro
