#include "IcmpEcho.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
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
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::size_t MinIpHeaderSize = 20;
constexpr std::uint8_t IcmpProtocol = 1;
// Room for any IPv4 packet, so that a long foreign packet is read whole and passed over.
constexpr std::size_t PacketCapacity = 65536;

struct EchoContext {
    int socket = -1;
    // A ping socket: the kernel adds the IP header, sets the identifier to the socket's local
    // port and delivers only replies carrying it. A raw socket sees every ICMP packet.
    bool datagram = false;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> packet;
};

// What one received packet means for the echo that waits.
struct Outcome {
    enum Kind { NotOurs, Reply, Failure } kind = NotOurs;
    std::uint32_t status = IcmpStatusSuccess;
    std::uint32_t from = 0;  // network order
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};

std::uint16_t ReadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t ReadAddress(const std::uint8_t* bytes) {
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += ReadBigEndian16(data + i);
    if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint32_t StatusOfIcmpError(std::uint8_t type, std::uint8_t code) {
    if (type == ICMP_DEST_UNREACH) {
        switch (code) {
            case ICMP_NET_UNREACH:
            case ICMP_NET_UNKNOWN:
            case ICMP_NET_ANO:
            case ICMP_NET_UNR_TOS:
                return IcmpStatusNetUnreachable;
            case ICMP_PROT_UNREACH:
                return IcmpStatusProtocolUnreachable;
            case ICMP_PORT_UNREACH:
                return IcmpStatusPortUnreachable;
            default:
                return IcmpStatusHostUnreachable;
        }
    }
    if (type == ICMP_TIME_EXCEEDED && code == ICMP_EXC_TTL) return IcmpStatusTtlExpiredTransit;
    return IcmpStatusGeneralFailure;
}

std::uint32_t StatusOfErrno(int error) {
    switch (error) {
        case ENETUNREACH:
            return IcmpStatusNetUnreachable;
        case EHOSTUNREACH:
            return IcmpStatusHostUnreachable;
        case EACCES:
            return IcmpStatusBadDestination;  // a broadcast the kernel refused
        default:
            return IcmpStatusGeneralFailure;
    }
}

// An echo to such an address would reach every host of a segment, or none: it is never sent.
bool IsRefusedDestination(std::uint32_t destination) {
    const std::uint8_t first = reinterpret_cast<const std::uint8_t*>(&destination)[0];
    if (destination == INADDR_ANY || destination == INADDR_BROADCAST) return true;
    if (first >= 224 && first <= 239) return true;  // multicast
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return false;  // the kernel still refuses broadcasts
    bool refused = false;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_addr == nullptr ||
            entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (entry->ifa_broadaddr != nullptr && entry->ifa_broadaddr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr ==
                destination)
            refused = true;
        // An address may carry no broadcast address of its own; its subnet still has one.
        if (entry->ifa_netmask == nullptr || entry->ifa_netmask->sa_family != AF_INET) continue;
        const std::uint32_t address =
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        const std::uint32_t mask =
            reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        const bool pointToPointPrefix = ntohl(mask) >= 0xFFFFFFFEU;  // /31 and /32 have none
        if (!pointToPointPrefix && (address | ~mask) == destination) refused = true;
    }
    freeifaddrs(interfaces);
    return refused;
}

// An ICMP error whose quoted packet is our echo request to `destination`.
bool QuotesOurRequest(const EchoContext& context, std::uint32_t destination,
                      const std::uint8_t* quoted, std::size_t size) {
    if (size < MinIpHeaderSize || quoted[0] >> 4 != 4) return false;
    const std::size_t headerSize = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
    if (headerSize < MinIpHeaderSize || size < headerSize + IcmpHeaderSize) return false;
    if (quoted[9] != IcmpProtocol || ReadAddress(quoted + 16) != destination) return false;
    const std::uint8_t* request = quoted + headerSize;
    return request[0] == ICMP_ECHO && ReadBigEndian16(request + 4) == context.identifier &&
           ReadBigEndian16(request + 6) == context.sequence;
}

// A raw socket hands over the whole IP packet.
Outcome ClassifyRawPacket(const EchoContext& context, std::uint32_t destination,
                          const std::uint8_t* packet, std::size_t size) {
    Outcome outcome;
    if (size < MinIpHeaderSize || packet[0] >> 4 != 4) return outcome;
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (headerSize < MinIpHeaderSize || size < headerSize + IcmpHeaderSize) return outcome;
    const std::uint8_t* icmp = packet + headerSize;
    const std::size_t icmpSize = size - headerSize;
    const std::uint32_t source = ReadAddress(packet + 12);
    if (icmp[0] == ICMP_ECHOREPLY) {
        if (source != destination || ReadBigEndian16(icmp + 4) != context.identifier ||
            ReadBigEndian16(icmp + 6) != context.sequence)
            return outcome;
        outcome.kind = Outcome::Reply;
        outcome.from = source;
        outcome.ttl = packet[8];
        outcome.tos = packet[1];
        outcome.data = icmp + IcmpHeaderSize;
        outcome.dataSize = icmpSize - IcmpHeaderSize;
        return outcome;
    }
    if ((icmp[0] == ICMP_DEST_UNREACH || icmp[0] == ICMP_TIME_EXCEEDED) &&
        QuotesOurRequest(context, destination, icmp + IcmpHeaderSize, icmpSize - IcmpHeaderSize)) {
        outcome.kind = Outcome::Failure;
        outcome.status = StatusOfIcmpError(icmp[0], icmp[1]);
        outcome.from = source;
    }
    return outcome;
}

// A ping socket hands over the ICMP message; the TTL comes as ancillary data (IP_RECVTTL).
Outcome ReceiveDatagramReply(EchoContext& context, std::uint32_t destination) {
    Outcome outcome;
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
    if (received < static_cast<ssize_t>(IcmpHeaderSize) || (message.msg_flags & MSG_TRUNC))
        return outcome;
    const std::uint8_t* icmp = context.packet.data();
    if (icmp[0] != ICMP_ECHOREPLY || source.sin_addr.s_addr != destination ||
        ReadBigEndian16(icmp + 4) != context.identifier ||
        ReadBigEndian16(icmp + 6) != context.sequence)
        return outcome;
    outcome.kind = Outcome::Reply;
    outcome.from = source.sin_addr.s_addr;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_TTL) {
            int ttl;
            std::memcpy(&ttl, CMSG_DATA(item), sizeof ttl);
            outcome.ttl = static_cast<std::uint8_t>(ttl);
        }
    }
    outcome.data = icmp + IcmpHeaderSize;
    outcome.dataSize = static_cast<std::size_t>(received) - IcmpHeaderSize;
    return outcome;
}

// A ping socket reports ICMP errors about its requests on its error queue (IP_RECVERR).
Outcome ReceiveDatagramError(EchoContext& context, std::uint32_t destination) {
    Outcome outcome;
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
    if (received < 0) return outcome;
    // The queued payload is our request's ICMP message; an error about an earlier echo of this
    // handle, arriving late, carries an older sequence number.
    const std::uint8_t* request = context.packet.data();
    if (received >= static_cast<ssize_t>(IcmpHeaderSize) &&
        (request[0] != ICMP_ECHO || ReadBigEndian16(request + 6) != context.sequence))
        return outcome;
    if (original.sin_family == AF_INET && original.sin_addr.s_addr != destination) return outcome;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_RECVERR) continue;
        const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(item));
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(error));
        // Redirects and the like are advice about a packet that went on its way: keep waiting.
        if (error->ee_origin == SO_EE_ORIGIN_ICMP && error->ee_type != ICMP_DEST_UNREACH &&
            error->ee_type != ICMP_TIME_EXCEEDED)
            continue;
        outcome.kind = Outcome::Failure;
        outcome.status = error->ee_origin == SO_EE_ORIGIN_ICMP
                             ? StatusOfIcmpError(error->ee_type, error->ee_code)
                             : StatusOfErrno(static_cast<int>(error->ee_errno));
        outcome.from = offender->sin_family == AF_INET ? offender->sin_addr.s_addr : destination;
    }
    return outcome;
}

Outcome ReceiveRawPacket(EchoContext& context, std::uint32_t destination) {
    const ssize_t received = recv(context.socket, context.packet.data(), context.packet.size(),
                                  MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0 || static_cast<std::size_t>(received) > context.packet.size()) return {};
    return ClassifyRawPacket(context, destination, context.packet.data(),
                             static_cast<std::size_t>(received));
}

std::uint32_t NoReply(void* replyBuffer, std::uint32_t status, std::uint32_t from = 0) {
    IcmpEchoReply record{};
    record.address = from;
    record.status = status;
    std::memcpy(replyBuffer, &record, sizeof record);
    return 0;
}

std::uint32_t StoreReply(const Outcome& outcome, SteadyClock::duration roundTrip, void* replyBuffer,
                         std::uint32_t replySize) {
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
    if (socket < 0) return -1;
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
        return IcmpInvalidHandle;
    }
    try {
        context->packet.resize(PacketCapacity);
    } catch (const std::bad_alloc&) {
        delete context;
        close(socket);
        return IcmpInvalidHandle;
    }
    context->socket = socket;
    context->datagram = datagram;
    if (!datagram) context->identifier = NextRawIdentifier();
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
    if (IsRefusedDestination(destination)) return NoReply(replyBuffer, IcmpStatusBadDestination);

    auto& context = *reinterpret_cast<EchoContext*>(handle);
    ++context.sequence;
    std::vector<std::uint8_t> request(IcmpHeaderSize + requestSize, 0);
    request[0] = ICMP_ECHO;
    request[4] = static_cast<std::uint8_t>(context.identifier >> 8);
    request[5] = static_cast<std::uint8_t>(context.identifier);
    request[6] = static_cast<std::uint8_t>(context.sequence >> 8);
    request[7] = static_cast<std::uint8_t>(context.sequence);
    if (requestSize > 0) std::memcpy(request.data() + IcmpHeaderSize, requestData, requestSize);
    if (!context.datagram) {  // the kernel fills in the checksum of a ping socket itself
        const std::uint16_t checksum = InternetChecksum(request.data(), request.size());
        request[2] = static_cast<std::uint8_t>(checksum >> 8);
        request[3] = static_cast<std::uint8_t>(checksum);
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto start = SteadyClock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    if (sendto(context.socket, request.data(), request.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return NoReply(replyBuffer, StatusOfErrno(errno));
    if (context.datagram) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(context.socket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            context.identifier = ntohs(local.sin_port);
    }

    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd waiting{context.socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return NoReply(replyBuffer, IcmpStatusGeneralFailure);
        if (ready == 0) return NoReply(replyBuffer, IcmpStatusTimedOut);
        Outcome outcome;
        if (context.datagram && (waiting.revents & POLLERR))
            outcome = ReceiveDatagramError(context, destination);
        else if (waiting.revents & POLLIN)
            outcome = context.datagram ? ReceiveDatagramReply(context, destination)
                                       : ReceiveRawPacket(context, destination);
        if (outcome.kind == Outcome::Reply)
            return StoreReply(outcome, SteadyClock::now() - start, replyBuffer, replySize);
        if (outcome.kind == Outcome::Failure)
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
