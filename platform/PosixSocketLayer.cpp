#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "LinkLayer.h"
#include "OwnedSocket.h"
#include "PacketInfo.h"
#include "SocketLayer.h"

namespace kelvaro {
namespace {

// The largest receive buffer an unprivileged process may ask for, or 0 when it cannot be read.
int SystemReceiveBufferMax() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    long value = 0;
    if (!(file >> value) || value <= 0) return 0;
    return static_cast<int>(std::min<long>(value, 0x7FFFFFFF));
}

int SetReceiveBuffer(SocketHandle socket, int bytes) {
    // A privileged process may go past the system's maximum; everyone else gets up to it.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return 0;
    const int limit = SystemReceiveBufferMax();
    const int granted = limit > 0 ? std::min(bytes, limit) : bytes;
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, sizeof granted) == 0 ? 0 : -1;
}

constexpr long WouldBlock = -2;

class PosixSocketLayer final : public SocketLayer {
public:
    // POSIX sockets need no start; the calls are kept so that every handler has one shape.
    bool Startup() override { return true; }
    void Cleanup() override {}

    SocketHandle OpenUdpSocket() override {
        OwnedSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket.IsOpen()) return InvalidSocket;
        // Tells each receive which interface its datagram arrived on and where it was sent.
        EnablePacketInfo(socket.Get());
        return socket.Release();
    }

    int Bind(SocketHandle socket, const Ipv4Endpoint& local) override {
        const sockaddr_in address = ToSockaddr(local);
        return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                   ? 0
                   : -1;
    }

    int SetOption(SocketHandle socket, SocketOption option, std::int32_t value) override {
        switch (option) {
            case SocketOption::Broadcast: {
                const int flag = value;
                return ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) == 0 ? 0
                                                                                               : -1;
            }
            case SocketOption::ReceiveTimeoutMs:
            case SocketOption::SendTimeoutMs: {
                // Winsock takes milliseconds as an integer; POSIX takes a timeval.
                timeval timeout{};
                timeout.tv_sec = value / 1000;
                timeout.tv_usec = (value % 1000) * 1000;
                const int name =
                    option == SocketOption::ReceiveTimeoutMs ? SO_RCVTIMEO : SO_SNDTIMEO;
                return ::setsockopt(socket, SOL_SOCKET, name, &timeout, sizeof timeout) == 0 ? 0
                                                                                             : -1;
            }
            case SocketOption::ReceiveBufferBytes:
                return SetReceiveBuffer(socket, value);
        }
        return -1;
    }

    long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                const Ipv4Endpoint& to) override {
        const sockaddr_in address = ToSockaddr(to);
        return ::sendto(socket, data, size, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }

    long SendVia(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                 const Ipv4Endpoint& to, const NetworkInterface& via) override {
        return SendWithPacketInfo(socket, data, size, to, via.index,
                                  via.hasIpv4 ? via.address : AnyAddress);
    }

    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     std::int32_t waitMs, Arrival* arrival) override {
        // Under a burst the datagram is usually there already: one call per datagram then.
        long received = ReceiveNow(socket, buffer, capacity, arrival);
        if (received != WouldBlock) return received;
        if (!WaitReadable(socket, waitMs)) return -1;
        received = ReceiveNow(socket, buffer, capacity, arrival);
        return received == WouldBlock ? -1 : received;
    }

    int ReceiveBatch(SocketHandle socket, std::uint8_t* heads, std::size_t headBytes,
                     ReceivedDatagram* slots, int count, std::size_t maxLength,
                     std::int32_t waitMs) override {
        int taken = BatchNow(socket, heads, headBytes, slots, count);
        if (taken == WouldBlock) {
            if (!WaitReadable(socket, waitMs)) return -1;
            taken = BatchNow(socket, heads, headBytes, slots, count);
            if (taken == WouldBlock) return -1;
        }
        if (taken < 0) return -1;
        // A datagram too long for the caller is lost, as ReceiveFrom loses it; the rest close up.
        int kept = 0;
        for (int i = 0; i < taken; ++i) {
            if (slots[i].length > maxLength) continue;
            if (kept != i) {
                slots[kept] = slots[i];
                std::memcpy(heads + static_cast<std::size_t>(kept) * headBytes,
                            heads + static_cast<std::size_t>(i) * headBytes,
                            std::min(slots[i].length, headBytes));
            }
            ++kept;
        }
        return kept;
    }

    int AttachPrefixFilter(SocketHandle socket, const std::uint8_t* prefix,
                           std::size_t size) override {
        return AttachSocketFilter(socket, UdpPayloadPrefixFilter(prefix, size));
    }

    void CloseSocket(SocketHandle socket) override {
        if (socket != InvalidSocket) ::close(socket);
    }

    std::vector<NetworkInterface> ListInterfaces() override {
        std::vector<NetworkInterface> interfaces;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return interfaces;
        // getifaddrs lists one entry per address, and names a labelled second address after its
        // label (eth0:sec): the interface index is what tells one interface from another.
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr) continue;
            // No interface name holds a colon: what stands before one is the interface's name.
            const std::string ownName(entry->ifa_name, std::strcspn(entry->ifa_name, ":"));
            const unsigned index = ::if_nametoindex(ownName.c_str());
            if (index == 0) continue;  // gone since it was listed
            auto known = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const NetworkInterface& i) { return i.index == index; });
            if (known == interfaces.end()) {
                NetworkInterface added;
                char name[IF_NAMESIZE] = {};
                added.name = ::if_indextoname(index, name) != nullptr ? name : ownName;
                added.index = index;
                added.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING);
                added.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
                added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
                added.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
                interfaces.push_back(added);
                known = interfaces.end() - 1;
            }
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            Ipv4Address address;
            std::memcpy(address.data(),
                        &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr, 4);
            if (!known->hasIpv4) {
                known->address = address;
                known->hasIpv4 = true;
            }
            if (std::find(known->addresses.begin(), known->addresses.end(), address) ==
                known->addresses.end())
                known->addresses.push_back(address);
        }
        ::freeifaddrs(list);
        return interfaces;
    }

private:
    // Waits until a datagram is there; false when the wait ran out or failed (a signal: the
    // caller works out what is left of its wait).
    static bool WaitReadable(SocketHandle socket, std::int32_t waitMs) {
        if (waitMs <= 0) return false;
        pollfd ready{socket, POLLIN, 0};
        return ::poll(&ready, 1, waitMs) > 0;
    }

    // One datagram if one is waiting, WouldBlock if none is, -1 on failure.
    static long ReceiveNow(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                           Arrival* arrival) {
        const long received =
            ReceiveWithPacketInfo(socket, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT, arrival);
        if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : -1;
        // MSG_TRUNC reports the real length: a datagram larger than the buffer is a failed
        // receive, as on the platform the program was designed for.
        if (static_cast<std::size_t>(received) > capacity) return -1;
        return received;
    }

    // The datagrams waiting, as many as fit; WouldBlock if none is, -1 on failure.
    static int BatchNow(SocketHandle socket, std::uint8_t* heads, std::size_t headBytes,
                        ReceivedDatagram* slots, int count) {
        const int taken =
            ReceiveBatchWithPacketInfo(socket, heads, headBytes, slots, count, MSG_DONTWAIT);
        if (taken < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : -1;
        return taken;
    }
};

class MonotonicClock final : public Clock {
public:
    std::int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

Platform& SystemPlatform() {
    static PosixSocketLayer sockets;
    static MonotonicClock clock;
    static Platform platform{sockets, clock, SystemEchoLibraryLoader(), &SystemLinkLayer()};
    return platform;
}

}  // namespace kelvaro
