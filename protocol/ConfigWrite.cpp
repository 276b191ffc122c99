/*
 * Keeps one socket and one listing of the interfaces for a run of Config sends. The constructor
 * starts the socket library, opens a broadcast UDP socket and reads the interfaces that can
 * broadcast. Via turns a device's interface index, or a list of names, into the interfaces to send
 * through. Send and Through both use Via, so the names Through reports are the interfaces Send
 * uses. Each free function builds a sender for one request, starting the library and listing the
 * interfaces anew.
 */
#include "ConfigWrite.h"

#include <algorithm>

#include "Broadcast.h"
#include "Exception.h"

namespace kelvaro {

ConfigSender::ConfigSender(SocketLayer& sockets) : sockets_(sockets) {
    if (!sockets_.Startup()) {
        // Cleanup runs even when Startup fails, before the exception leaves.
        sockets_.Cleanup();
        throw Exception(WinSockInitFailed);
    }
    socket_ = sockets_.OpenUdpSocket();
    if (socket_ == InvalidSocket) {
        sockets_.Cleanup();
        throw Exception(CannotCreateSocket);
    }
    // Unbound: the system picks the source port at the send. Option results are not checked;
    // the device's next Founded reply is the only confirmation there is.
    sockets_.SetOption(socket_, SocketOption::Broadcast, 1);
    sockets_.SetOption(socket_, SocketOption::ReceiveTimeoutMs, ConfigSendTimeoutMs);
    sockets_.SetOption(socket_, SocketOption::SendTimeoutMs, ConfigSendTimeoutMs);
    try {
        usable_ = BroadcastInterfaces(sockets_);
    } catch (...) {
        sockets_.CloseSocket(socket_);
        sockets_.Cleanup();
        throw;
    }
}

ConfigSender::~ConfigSender() {
    sockets_.CloseSocket(socket_);
    sockets_.Cleanup();
}

std::optional<std::vector<NetworkInterface>> ConfigSender::Via(
    unsigned interfaceIndex, const std::vector<std::string>& fallback) {
    if (interfaceIndex == 0) {
        if (fallback.empty()) return usable_;
        // The named list is kept for its `fallback`, so repeated sends with the same names do not
        // list and check the interfaces again.
        if (named_.empty() || namedFor_ != fallback) {
            named_ = BroadcastInterfaces(sockets_, fallback);
            namedFor_ = fallback;
        }
        return named_;
    }
    // Only interfaces that could broadcast when the sender was built are searched. An index not
    // among them gives nullopt, and Send then returns 0 sent with error 0.
    const auto found = std::find_if(usable_.begin(), usable_.end(), [&](const NetworkInterface& i) {
        return i.index == interfaceIndex;
    });
    if (found == usable_.end()) return std::nullopt;
    return std::vector<NetworkInterface>{*found};
}

ConfigSend ConfigSender::Send(const ConfigDatagram& request, unsigned interfaceIndex,
                              const std::vector<std::string>& fallback) {
    ConfigSend result;
    const auto via = Via(interfaceIndex, fallback);
    if (!via) return result;
    result.sent = BroadcastThrough(sockets_, socket_, request.data(), request.size(), ConfigPort,
                                   *via, &result.error);
    return result;
}

std::vector<std::string> ConfigSender::Through(unsigned interfaceIndex,
                                               const std::vector<std::string>& fallback) {
    std::vector<std::string> names;
    if (const auto via = Via(interfaceIndex, fallback))
        for (const NetworkInterface& i : *via) names.push_back(i.name);
    return names;
}

ConfigSend BroadcastConfigRequest(SocketLayer& sockets, const ConfigDatagram& request,
                                  const std::vector<std::string>& interfaces) {
    return ConfigSender(sockets).Send(request, 0, interfaces);
}

ConfigSend BroadcastConfigRequestVia(SocketLayer& sockets, const ConfigDatagram& request,
                                     unsigned interfaceIndex) {
    return ConfigSender(sockets).Send(request, interfaceIndex);
}

}  // namespace kelvaro
