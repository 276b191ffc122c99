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

#include "SocketLayer.h"

namespace kelvaro {
namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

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
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return InvalidSocket;
        // Tells each receive which interface its datagram arrived on.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        return fd;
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
        // IP_PKTINFO names the outgoing interface for this one datagram. A limited broadcast
        // then leaves through that interface instead of the default route's, and no privilege
        // is needed for it (unlike SO_BINDTODEVICE on older kernels).
        sockaddr_in address = ToSockaddr(to);
        iovec payload{const_cast<std::uint8_t*>(data), size};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(via.index);
        if (via.hasIpv4) std::memcpy(&info.ipi_spec_dst.s_addr, via.address.data(), 4);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        return ::sendmsg(socket, &message, MSG_NOSIGNAL);
    }

    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     std::int32_t waitMs, Arrival* arrival) override {
        // Under a burst the datagram is usually there already: one call per datagram then.
        long received = ReceiveNow(socket, buffer, capacity, arrival);
        if (received != WouldBlock) return received;
        if (waitMs <= 0) return -1;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0) return -1;  // time-out, or a signal: the caller
                                                        // works out what is left of its wait
        received = ReceiveNow(socket, buffer, capacity, arrival);
        return received == WouldBlock ? -1 : received;
    }

    void CloseSocket(SocketHandle socket) override {
        if (socket != InvalidSocket) ::close(socket);
    }

    std::vector<NetworkInterface> ListInterfaces() override {
        std::vector<NetworkInterface> interfaces;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return interfaces;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr) continue;
            auto known = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const NetworkInterface& i) {
                                          return i.name == entry->ifa_name;
                                      });
            if (known == interfaces.end()) {
                NetworkInterface added;
                added.name = entry->ifa_name;
                added.index = ::if_nametoindex(entry->ifa_name);
                added.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING);
                added.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
                added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
                added.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
                interfaces.push_back(added);
                known = interfaces.end() - 1;
            }
            if (!known->hasIpv4 && entry->ifa_addr != nullptr &&
                entry->ifa_addr->sa_family == AF_INET) {
                const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                std::memcpy(known->address.data(), &address->sin_addr.s_addr, 4);
                known->hasIpv4 = true;
            }
        }
        ::freeifaddrs(list);
        return interfaces;
    }

private:
    // One datagram if one is waiting, WouldBlock if none is, -1 on failure.
    static long ReceiveNow(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                           Arrival* arrival) {
        sockaddr_in address{};
        iovec payload{buffer, capacity};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;  // reset before every call
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t received;
        do {
            received = ::recvmsg(socket, &message, MSG_TRUNC | MSG_DONTWAIT);
        } while (received < 0 && errno == EINTR);
        if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? WouldBlock : -1;
        // MSG_TRUNC reports the real length: a datagram larger than the buffer is a failed
        // receive, as on the platform the program was designed for.
        if (static_cast<std::size_t>(received) > capacity) return -1;
        if (arrival != nullptr) {
            std::memcpy(arrival->from.address.data(), &address.sin_addr.s_addr, 4);
            arrival->from.port = ntohs(address.sin_port);
            arrival->interfaceIndex = 0;
            if ((message.msg_flags & MSG_CTRUNC) == 0) {
                for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                     header = CMSG_NXTHDR(&message, header)) {
                    if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO ||
                        header->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
                        continue;
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(header), sizeof info);
                    arrival->interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
                }
            }
        }
        return static_cast<long>(received);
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
    static Platform platform{sockets, clock, SystemEchoLibraryLoader()};
    return platform;
}

}  // namespace kelvaro
