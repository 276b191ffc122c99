#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

class PosixSocketLayer final : public SocketLayer {
public:
    // POSIX sockets need no start; the calls are kept so that every handler has one shape.
    bool Startup() override { return true; }
    void Cleanup() override {}

    SocketHandle OpenUdpSocket() override {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd < 0 ? InvalidSocket : fd;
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
        }
        return -1;
    }

    long SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                const Ipv4Endpoint& to) override {
        const sockaddr_in address = ToSockaddr(to);
        return ::sendto(socket, data, size, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }

    long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                     Ipv4Endpoint* from) override {
        sockaddr_in address{};
        socklen_t length = sizeof address;  // reset before every call
        ssize_t received;
        do {
            received = ::recvfrom(socket, buffer, capacity, MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&address), &length);
        } while (received < 0 && errno == EINTR);
        if (received < 0) return -1;
        // MSG_TRUNC reports the real length: a datagram larger than the buffer is a failed
        // receive, as on the platform the program was designed for.
        if (static_cast<std::size_t>(received) > capacity) return -1;
        if (from != nullptr) {
            std::memcpy(from->address.data(), &address.sin_addr.s_addr, 4);
            from->port = ntohs(address.sin_port);
        }
        return static_cast<long>(received);
    }

    void CloseSocket(SocketHandle socket) override {
        if (socket != InvalidSocket) ::close(socket);
    }
};

class CalendarClock final : public Clock {
public:
    std::int64_t NowSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

Platform& SystemPlatform() {
    static PosixSocketLayer sockets;
    static CalendarClock clock;
    static Platform platform{sockets, clock, SystemEchoLibraryLoader()};
    return platform;
}

}  // namespace kelvaro
