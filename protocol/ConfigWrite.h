#pragma once

#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

constexpr std::int32_t ConfigSendTimeoutMs = 1000;

// What became of one Config request's sends.
struct ConfigSend {
    int sent = 0;   // datagrams that left
    int error = 0;  // errno of the last send that failed, 0 when none did
};

// Broadcasts one Config request to port 5002 from an unbound socket, once through every interface
// that can broadcast (or only the named ones), and awaits no answer. Only the device whose MAC
// address the request carries takes it. Starts and releases the socket library itself; raises
// "WinSock init failed." or "Can not create socket.", and Exception for a named interface that
// cannot broadcast.
ConfigSend BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request,
                                  const std::vector<std::string>& interfaces = {});

// The same through the one interface with system index `interfaceIndex`, where the device was
// seen; through every interface when the index is 0 (the system did not say). Nothing is sent
// when that interface can no longer broadcast: the device behind it is out of reach, and any
// other interface would reach other devices only.
ConfigSend BroadcastConfigRequestVia(SocketLayer& sockets, const ConfigDatagram& request,
                                     unsigned interfaceIndex);

}  // namespace kelvaro
