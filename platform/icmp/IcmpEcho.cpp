#include "IcmpEcho.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "EchoPacket.h"

namespace {

using kelvaro::icmp::EchoMatch;
using kelvaro::icmp::EchoOutcome;
using kelvaro::icmp::IcmpHeaderSize;
using SteadyClock = std::chrono::steady_clock;

// Room for any IPv4 packet, so that a long foreign packet is read whole and passed over.
constexpr std::size_t PacketCapacity = 65536;

struct EchoContext {
    int socket = -1;
    // A ping socket: the kernel adds the IP header, sets the identifier to the socket's local
    // port and delivers only replies carrying it. A raw socket sees every ICMP packet.
    bool datagram = false;
    EchoMatch echo;
    std::vector<std::uint8_t> packet;
};

// The machine's IPv4 addresses, read afresh: interfaces come and go while the program runs.
std::vector<kelvaro::icmp::LocalAddress> LocalAddresses() {
    std::vector<kelvaro::icmp::LocalAddress> local;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return local;  // the kernel still refuses broadcasts
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        kelvaro::icmp::LocalAddress address;
        address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        address.netmask = INADDR_BROADCAST;  // no mask given: no subnet broadcast to refuse
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
            address.netmask =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        address.canBroadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
        if (address.canBroadcast && entry->ifa_broadaddr != nullptr &&
            entry->ifa_broadaddr->sa_family == AF_INET) {
            address.hasBroadcastAddress = true;
            address.broadcastAddress =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr;
        }
        local.push_back(address);
    }
    freeifaddrs(interfaces);
    return local;
}

// A ping socket hands over the ICMP message; the TTL comes as ancillary data (IP_RECVTTL).
EchoOutcome ReceiveDatagramReply(EchoContext& context) {
    sockaddr_in source{};
    iovec buffer{context.packet.data(), context.packet.size()};
    alignas(cmsghdr) std::uint8_t control[64];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(context.socket, &message, MSG_DONTWAIT);
    if (received < 0 || (message.msg_flags & MSG_TRUNC)) return {};
    const std::uint8_t ttl =
        kelvaro::icmp::ReadReceivedTtl(control, std::min(message.msg_controllen, sizeof control),
                                       (message.msg_flags & MSG_CTRUNC) != 0)
            .value_or(0);
    return kelvaro::icmp::ClassifyEchoMessage(context.echo, source.sin_addr.s_addr, ttl,
                                              context.packet.data(),
                                              static_cast<std::size_t>(received));
}

// A ping socket reports ICMP errors about its requests on its error queue (IP_RECVERR).
EchoOutcome ReceiveDatagramError(EchoContext& context) {
    sockaddr_in original{};
    iovec buffer{context.packet.data(), context.packet.size()};
    alignas(cmsghdr) std::uint8_t control[256];
    msghdr message{};
    message.msg_name = &original;
    message.msg_namelen = sizeof original;
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(context.socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (received < 0) return {};
    // Cut control data (MSG_CTRUNC) are not read: the entry dequeued is passed over, and the
    // echo ends by its reply or its time-out.
    std::optional<kelvaro::icmp::QueuedError> error = kelvaro::icmp::ReadQueuedErrorControl(
        control, std::min(message.msg_controllen, sizeof control),
        (message.msg_flags & MSG_CTRUNC) != 0);
    if (!error) return {};
    error->hasOriginalDestination =
        message.msg_namelen >= sizeof original && original.sin_family == AF_INET;
    error->originalDestination = original.sin_addr.s_addr;
    return kelvaro::icmp::ClassifyQueuedError(context.echo, *error, context.packet.data(),
                                              static_cast<std::size_t>(received));
}

// A raw socket hands over the whole IP packet.
EchoOutcome ReceiveRawPacket(EchoContext& context) {
    const ssize_t received = recv(context.socket, context.packet.data(), context.packet.size(),
                                  MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0 || static_cast<std::size_t>(received) > context.packet.size()) return {};
    return kelvaro::icmp::ClassifyIpPacket(context.echo, context.packet.data(),
                                           static_cast<std::size_t>(received));
}

std::uint32_t NoReply(void* replyBuffer, std::uint32_t status, std::uint32_t from = 0) {
    IcmpEchoReply record{};
    record.address = from;
    record.status = status;
    std::memcpy(replyBuffer, &record, sizeof record);
    return 0;
}

std::uint32_t StoreReply(const EchoOutcome& outcome, SteadyClock::duration roundTrip,
                         void* replyBuffer, std::uint32_t replySize) {
    IcmpEchoReply record{};
    record.address = outcome.from;
    record.status = IcmpStatusSuccess;
    record.roundTripTime = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(roundTrip).count());
    const std::size_t room = replySize - sizeof record;
    const std::size_t copied = std::min(outcome.dataSize, room);
    record.dataSize = static_cast<std::uint16_t>(copied);
    record.dataOffset = copied > 0 ? sizeof record : 0;
    record.options.ttl = outcome.ttl;
    record.options.tos = outcome.tos;
    auto* bytes = static_cast<std::uint8_t*>(replyBuffer);
    std::memcpy(bytes, &record, sizeof record);
    if (copied > 0) std::memcpy(bytes + sizeof record, outcome.data, copied);
    return 1;
}

int OpenEchoSocket(bool& datagram) {
    int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    datagram = socket >= 0;
    if (datagram) {
        const int on = 1;
        setsockopt(socket, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        return socket;
    }
    socket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket < 0) return -1;  // errno tells the caller why
    // Only echo replies and the two errors that can concern an echo reach the socket.
    icmp_filter filter{};
    filter.data =
        ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED));
    setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    return socket;
}

std::uint16_t NextRawIdentifier() {
    // Distinct per handle and per process, so that two echoes in flight never take each other's
    // replies on a raw socket, which sees them all.
    static std::atomic<std::uint16_t> handles{0};
    return static_cast<std::uint16_t>((static_cast<unsigned>(getpid()) << 4) ^ handles++);
}

}  // namespace

extern "C" {

IcmpHandle IcmpCreateFile() {
    bool datagram = false;
    const int socket = OpenEchoSocket(datagram);
    if (socket < 0) return IcmpInvalidHandle;
    auto* context = new (std::nothrow) EchoContext;
    if (context == nullptr) {
        close(socket);
        errno = ENOMEM;
        return IcmpInvalidHandle;
    }
    try {
        context->packet.resize(PacketCapacity);
    } catch (const std::bad_alloc&) {
        delete context;
        close(socket);
        errno = ENOMEM;
        return IcmpInvalidHandle;
    }
    context->socket = socket;
    context->datagram = datagram;
    if (!datagram) context->echo.identifier = NextRawIdentifier();
    return reinterpret_cast<IcmpHandle>(context);
}

std::uint32_t IcmpSendEcho(IcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const IcmpOptionInformation* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeoutMs) {
    if (replyBuffer == nullptr || replySize < sizeof(IcmpEchoReply)) {
        errno = EINVAL;
        return 0;
    }
    std::memset(replyBuffer, 0, replySize);
    if (handle == IcmpInvalidHandle || handle == 0 || requestOptions != nullptr ||
        (requestData == nullptr && requestSize > 0))
        return NoReply(replyBuffer, IcmpStatusGeneralFailure);
    if (replySize < sizeof(IcmpEchoReply) + requestSize)
        return NoReply(replyBuffer, IcmpStatusBufferTooSmall);
    if (kelvaro::icmp::IsRefusedDestination(destination, LocalAddresses()))
        return NoReply(replyBuffer, IcmpStatusBadDestination);

    auto& context = *reinterpret_cast<EchoContext*>(handle);
    ++context.echo.sequence;
    context.echo.destination = destination;
    // The kernel fills in the checksum of a ping socket itself.
    const std::vector<std::uint8_t> request =
        kelvaro::icmp::BuildEchoRequest(context.echo, static_cast<const std::uint8_t*>(requestData),
                                        requestSize, !context.datagram);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto start = SteadyClock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    if (sendto(context.socket, request.data(), request.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return NoReply(replyBuffer, kelvaro::icmp::StatusOfErrno(errno));
    if (context.datagram) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(context.socket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            context.echo.identifier = ntohs(local.sin_port);
    }

    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd waiting{context.socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, kelvaro::icmp::PollWaitMs(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return NoReply(replyBuffer, IcmpStatusGeneralFailure);
        // A wait longer than one poll can take goes on with the next poll.
        if (ready == 0 && SteadyClock::now() < deadline) continue;
        if (ready == 0) return NoReply(replyBuffer, IcmpStatusTimedOut);
        EchoOutcome outcome;
        if (context.datagram && (waiting.revents & POLLERR))
            outcome = ReceiveDatagramError(context);
        else if (waiting.revents & POLLIN)
            outcome = context.datagram ? ReceiveDatagramReply(context) : ReceiveRawPacket(context);
        if (outcome.kind == EchoOutcome::Reply)
            return StoreReply(outcome, SteadyClock::now() - start, replyBuffer, replySize);
        if (outcome.kind == EchoOutcome::Failure)
            return NoReply(replyBuffer, outcome.status, outcome.from);
        if (waiting.revents & POLLERR) {
            // A pending socket error about someone else's packet: clear it, or poll would keep
            // waking up for it until the time-out.
            int ignored = 0;
            socklen_t length = sizeof ignored;
            getsockopt(context.socket, SOL_SOCKET, SO_ERROR, &ignored, &length);
        }
    }
}

int IcmpCloseHandle(IcmpHandle handle) {
    if (handle == IcmpInvalidHandle || handle == 0) return 0;
    auto* context = reinterpret_cast<EchoContext*>(handle);
    close(context->socket);
    delete context;
    return 1;
}

}  // extern "C"
