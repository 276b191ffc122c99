#pragma once

#include <optional>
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

// One socket and one reading of the interfaces for a run of Config requests. Starts and releases
// the socket library itself; the constructor raises "WinSock init failed." or "Can not create
// socket.".
class ConfigSender {
public:
    explicit ConfigSender(SocketLayer& sockets);
    ~ConfigSender();
    ConfigSender(const ConfigSender&) = delete;
    ConfigSender& operator=(const ConfigSender&) = delete;

    // Sends `request` to port 5002 through the interface with system index `interfaceIndex`,
    // where the device was seen, and awaits no answer; when the index is 0 (the system did not
    // say), through the interfaces named in `fallback`, or every one that can broadcast when it
    // is empty. Nothing is sent when the interface can no longer broadcast: the device behind it
    // is out of reach, and any other interface would reach other devices only. Raises Exception
    // for a named interface that cannot broadcast.
    ConfigSend Send(const ConfigDatagram& request, unsigned interfaceIndex,
                    const std::vector<std::string>& fallback = {});
    // The names of the interfaces that Send goes out of.
    std::vector<std::string> Through(unsigned interfaceIndex,
                                     const std::vector<std::string>& fallback = {});

private:
    std::optional<std::vector<NetworkInterface>> Via(unsigned interfaceIndex,
                                                     const std::vector<std::string>& fallback);

    SocketLayer& sockets_;
    SocketHandle socket_ = InvalidSocket;
    std::vector<NetworkInterface> usable_;
    std::vector<std::string> namedFor_;
    std::vector<NetworkInterface> named_;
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
