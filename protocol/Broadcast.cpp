/*
 * Chooses the interfaces a limited broadcast can leave by and sends one datagram through each.
 * WhyNotBroadcast gives the first reason against an interface, and CanBroadcast turns that into
 * yes or no. BroadcastInterfaces uses it to filter the system's list, then narrows the list to the
 * named interfaces. BroadcastThrough sends through the result and counts the sends that succeed.
 */
#include "Broadcast.h"

#include <algorithm>
#include <cerrno>

#include "Exception.h"

namespace kelvaro {

const char* WhyNotBroadcast(const NetworkInterface& interface) {
    if (!interface.up) return "is down";
    if (interface.loopback) return "is loopback";
    if (interface.pointToPoint) return "is point-to-point";
    if (!interface.hasIpv4) return "has no IPv4 address";
    // Without an index no send can name the interface to leave by.
    if (!interface.broadcast || interface.index == 0) return "cannot broadcast";
    return nullptr;
}

bool CanBroadcast(const NetworkInterface& interface) {
    return WhyNotBroadcast(interface) == nullptr;
}

std::vector<NetworkInterface> BroadcastInterfaces(SocketLayer& sockets,
                                                  const std::vector<std::string>& names) {
    std::vector<NetworkInterface> usable;
    for (const NetworkInterface& interface : sockets.ListInterfaces())
        if (CanBroadcast(interface)) usable.push_back(interface);
    if (names.empty()) return usable;

    std::vector<NetworkInterface> chosen;
    // The result follows the order of `names`, not the system's order. A name given twice is kept
    // once, and the first unknown or unusable name throws before anything is returned.
    for (const std::string& name : names) {
        const auto found = std::find_if(usable.begin(), usable.end(),
                                        [&](const NetworkInterface& i) { return i.name == name; });
        if (found == usable.end())
            throw Exception("Interface " + name + " does not exist or cannot broadcast.");
        if (std::none_of(chosen.begin(), chosen.end(),
                         [&](const NetworkInterface& i) { return i.name == name; }))
            chosen.push_back(*found);
    }
    return chosen;
}

int BroadcastThrough(SocketLayer& sockets, SocketHandle socket, const std::uint8_t* data,
                     std::size_t size, std::uint16_t port, const std::vector<NetworkInterface>& via,
                     int* error) {
    const Ipv4Endpoint to{LimitedBroadcast, port};
    int sent = 0;
    const auto count = [&](long result) {
        // errno is read at once, before anything else can set it.
        const int why = errno;
        if (result >= 0)
            ++sent;
        else if (error != nullptr)
            *error = why != 0 ? why : EIO;
    };
    if (error != nullptr) *error = 0;
    if (via.empty()) {
        // errno is cleared before each send so that a value left by an earlier call is not taken
        // for this send's failure.
        errno = 0;
        count(sockets.SendTo(socket, data, size, to));
        return sent;
    }
    for (const NetworkInterface& interface : via) {
        errno = 0;
        count(sockets.SendVia(socket, data, size, to, interface));
    }
    return sent;
}

}  // namespace kelvaro
