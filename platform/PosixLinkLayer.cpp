#include "PosixLinkLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "LinkLayer.h"

namespace kelvaro {
namespace {

constexpr int ArpReceiveBufferBytes = 1 << 20;

constexpr unsigned NetRawWord = CAP_NET_RAW / 32;
constexpr std::uint32_t NetRawBit = 1u << (CAP_NET_RAW % 32);

bool ReadCapabilities(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

// A datagram packet socket: the system writes and strips the Ethernet header, and the socket
// hears ARP alone.
int OpenPacketSocket() { return ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)); }

// Reads and throws away what a kept socket heard since its last use.
void Drain(int socket) {
    std::uint8_t byte = 0;
    while (::recv(socket, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
}

class PosixLinkLayer final : public LinkLayer {
public:
    SocketHandle OpenArpSocket(int* error) override {
        const int socket = Open();
        if (socket < 0) {
            if (error != nullptr) *error = errno;
            return InvalidSocket;
        }
        // Every address of a large plan may be answered twice within a few milliseconds, with
        // the segment's other ARP in between: room for them all, as far as the system grants.
        int bytes = ArpReceiveBufferBytes;
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        return socket;
    }

    std::optional<MacAddress> HardwareAddress(SocketHandle socket,
                                              unsigned interfaceIndex) override {
        ifreq request{};
        if (::if_indextoname(interfaceIndex, request.ifr_name) == nullptr) return std::nullopt;
        if (::ioctl(socket, SIOCGIFHWADDR, &request) != 0) return std::nullopt;
        if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return std::nullopt;
        MacAddress mac{};
        std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
        return mac;
    }

    std::optional<Ipv4Address> InterfaceAddress(SocketHandle socket,
                                                unsigned interfaceIndex) override {
        ifreq request{};
        if (::if_indextoname(interfaceIndex, request.ifr_name) == nullptr) return std::nullopt;
        request.ifr_addr.sa_family = AF_INET;
        if (::ioctl(socket, SIOCGIFADDR, &request) != 0) return std::nullopt;
        if (request.ifr_addr.sa_family != AF_INET) return std::nullopt;
        sockaddr_in address{};
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        Ipv4Address ip{};
        std::memcpy(ip.data(), &address.sin_addr.s_addr, ip.size());
        return ip;
    }

    long SendArp(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                 unsigned interfaceIndex, const MacAddress& to) override {
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_ARP);
        link.sll_ifindex = static_cast<int>(interfaceIndex);
        link.sll_halen = static_cast<unsigned char>(to.size());
        std::memcpy(link.sll_addr, to.data(), to.size());
        return ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&link),
                        sizeof link);
    }

    long ReceiveArp(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                    std::int32_t waitMs, unsigned* interfaceIndex) override {
        using Steady = std::chrono::steady_clock;
        const Steady::time_point deadline =
            Steady::now() + std::chrono::milliseconds(std::max<std::int32_t>(waitMs, 0));
        for (;;) {
            // Rounded up to whole milliseconds: a wait rounded down would end a fraction before
            // the deadline and leave the rest to be spun away on waits of 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
            pollfd ready{socket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (polled == 0) {
                if (Steady::now() < deadline) continue;  // woken early: wait the rest
                return ArpWaitRanOut;
            }
            if (polled < 0) {
                if (errno == EINTR) continue;
                return ArpReceiveFailed;
            }
            sockaddr_ll from{};
            socklen_t fromSize = sizeof from;
            const long received = ::recvfrom(socket, buffer, capacity, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (received < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return ArpReceiveFailed;
            }
            // A packet socket also sees every ARP packet the machine sends, its own probes too.
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            if (interfaceIndex != nullptr)
                *interfaceIndex = static_cast<unsigned>(from.sll_ifindex);
            return received;
        }
    }

    void CloseSocket(SocketHandle socket) override {
        if (socket != InvalidSocket) ::close(socket);
    }

    // The capabilities of a thread pass to the threads it starts: the socket is opened here, and
    // the capability dropped here, so that no probing thread, nor this one, keeps it.
    void PrepareForThreads() override {
        const int socket = Open();
        if (socket >= 0) ::close(socket);
    }

private:
    // A socket opened with the capability raised is kept, and each later probe gets a copy of
    // it: the capability is gone by then.
    int Open() {
        const std::lock_guard lock(mutex_);
        if (kept_ >= 0) {
            Drain(kept_);
            return ::fcntl(kept_, F_DUPFD_CLOEXEC, 0);
        }
        int socket = OpenPacketSocket();
        if (socket >= 0 || (errno != EPERM && errno != EACCES) || !RaiseNetRaw()) return socket;
        socket = OpenPacketSocket();
        const int why = errno;
        DropNetRawForGood();
        if (socket < 0) {
            errno = why;
            return socket;
        }
        kept_ = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        return socket;
    }

    std::mutex mutex_;
    int kept_ = -1;
};

}  // namespace

bool RaiseNetRaw() {
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
    if (!ReadCapabilities(header, data)) return false;
    if ((data[NetRawWord].permitted & NetRawBit) == 0) return false;
    if ((data[NetRawWord].effective & NetRawBit) != 0) return false;
    data[NetRawWord].effective |= NetRawBit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool DropNetRawForGood() {
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
    if (!ReadCapabilities(header, data)) return false;
    data[NetRawWord].effective &= ~NetRawBit;
    data[NetRawWord].permitted &= ~NetRawBit;
    data[NetRawWord].inheritable &= ~NetRawBit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

LinkLayer& SystemLinkLayer() {
    static PosixLinkLayer layer;
    return layer;
}

}  // namespace kelvaro
