/*
 * Builds ICMP echo requests and sorts what comes back into a reply, a failure or nothing of ours.
 * A packet read with its IPv4 header goes through ClassifyIpPacket, which hands echo replies to
 * ClassifyEchoMessage and matches error messages against the request they quote.
 * ClassifyEchoMessage also takes a bare ICMP message, with its source and TTL given apart. An
 * error the kernel queued on the socket is decoded from control data by ReadQueuedErrorControl and
 * judged by ClassifyQueuedError. All of them match against one EchoMatch of destination,
 * identifier and sequence, and addresses stay in network order throughout.
 */
#include "EchoPacket.h"

// clang-format off
#include <time.h>  // linux/errqueue.h uses struct timespec without declaring it
#include <linux/errqueue.h>
// clang-format on
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "IcmpEcho.h"

namespace kelvaro::icmp {
namespace {

// An IPv4 header without options; the header length field can only make it longer.
constexpr std::size_t MinIpHeaderSize = 20;
constexpr std::uint8_t IcmpProtocol = 1;

// Codes of the destination-unreachable type that speak of a network rather than a host.
constexpr std::uint8_t NetUnreachableCode = 0;
constexpr std::uint8_t ProtocolUnreachableCode = 2;
constexpr std::uint8_t PortUnreachableCode = 3;
constexpr std::uint8_t NetUnknownCode = 6;
constexpr std::uint8_t NetProhibitedCode = 9;
constexpr std::uint8_t NetUnreachableForTosCode = 11;
constexpr std::uint8_t TtlExceededInTransitCode = 0;

// Network order: the bytes 0x12 0x34 read as 0x1234.
std::uint16_t ReadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Copied as stored, so the result stays in network order and compares directly with
// echo.destination.
std::uint32_t ReadAddress(const std::uint8_t* bytes) {
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

// The length of the IPv4 header at `packet`, or 0 when there is none.
std::size_t Ipv4HeaderSize(const std::uint8_t* packet, std::size_t size) {
    // The high nibble of the first byte is the IP version; anything but 4 counts as no header.
    if (size < MinIpHeaderSize || packet[0] >> 4 != 4) return 0;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    // A length below 20 or one longer than the bytes held means no usable header.
    return headerSize >= MinIpHeaderSize && size >= headerSize ? headerSize : 0;
}

// Bytes 4-5 hold the identifier and bytes 6-7 the sequence, both big-endian; the type must be the
// one asked for.
bool IsOurEcho(const EchoMatch& echo, const std::uint8_t* icmp, std::uint8_t type) {
    return icmp[0] == type && ReadBigEndian16(icmp + 4) == echo.identifier &&
           ReadBigEndian16(icmp + 6) == echo.sequence;
}

// The IP packet quoted by an ICMP error: our echo request to the destination.
bool QuotesOurRequest(const EchoMatch& echo, const std::uint8_t* quoted, std::size_t size) {
    const std::size_t headerSize = Ipv4HeaderSize(quoted, size);
    // The quote must hold the whole IP header and at least the request's ICMP header behind it.
    if (headerSize == 0 || size < headerSize + IcmpHeaderSize) return false;
    // Byte 9 of the quoted header is the protocol and bytes 16-19 its destination address.
    return quoted[9] == IcmpProtocol && ReadAddress(quoted + 16) == echo.destination &&
           IsOurEcho(echo, quoted + headerSize, EchoRequestType);
}

// Only these two types are taken as failures of an echo; any other ICMP type is not.
bool IsFailureType(std::uint8_t type) {
    return type == DestinationUnreachableType || type == TimeExceededType;
}

// The data of the first control entry of `level`/`type`, walking the entries as CMSG_NXTHDR does
// but trusting no length: an entry must lie within `size`, and so must the step to the next.
// Headers are copied out, so `control` needs no alignment.
struct ControlData {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

std::optional<ControlData> FindControlEntry(const std::uint8_t* control, std::size_t size,
                                            int level, int type) {
    std::size_t offset = 0;
    // The offset never passes size, since each step is checked against what is left, so this
    // subtraction cannot wrap.
    while (size - offset >= sizeof(cmsghdr)) {
        cmsghdr header;
        std::memcpy(&header, control + offset, sizeof header);
        const std::size_t left = size - offset;
        // A length shorter than a bare header, or one running past the buffer, ends the walk with
        // nothing found.
        if (header.cmsg_len < CMSG_LEN(0) || header.cmsg_len > left) return std::nullopt;
        if (header.cmsg_level == level && header.cmsg_type == type)
            return ControlData{control + offset + CMSG_LEN(0), header.cmsg_len - CMSG_LEN(0)};
        // Entries are padded to the system's alignment: on a 64-bit system a cmsg_len of 20 steps
        // 24 bytes.
        const std::size_t step = CMSG_ALIGN(header.cmsg_len);
        // A step that reaches the end leaves no room for another entry.
        if (step >= left) return std::nullopt;
        offset += step;
    }
    return std::nullopt;
}

}  // namespace

// True for the any address, the limited broadcast address, multicast, and the broadcast address of
// any local subnet that can broadcast.
bool IsRefusedDestination(std::uint32_t destination, const std::vector<LocalAddress>& local) {
    const std::uint32_t host = ntohl(destination);
    // The range checks need host order; the comparisons with local entries below stay in network
    // order.
    if (host == INADDR_ANY || host == INADDR_BROADCAST) return true;
    if (host >= 0xE0000000U && host <= 0xEFFFFFFFU) return true;  // multicast, 224/4
    for (const LocalAddress& entry : local) {
        if (!entry.canBroadcast) continue;
        if (entry.hasBroadcastAddress && entry.broadcastAddress == destination) return true;
        // An address may carry no broadcast address of its own; its subnet still has one.
        const bool pointToPointPrefix = ntohl(entry.netmask) >= 0xFFFFFFFEU;
        if (!pointToPointPrefix && (entry.address | ~entry.netmask) == destination) return true;
    }
    return false;
}

// No time left gives 0, which makes poll return at once; more than an int holds is capped at
// INT_MAX.
int PollWaitMs(std::int64_t leftMs) {
    if (leftMs <= 0) return 0;
    return leftMs >= INT_MAX ? INT_MAX : static_cast<int>(leftMs);
}

std::optional<QueuedError> ReadQueuedErrorControl(const std::uint8_t* control, std::size_t size,
                                                  bool truncated) {
    // A truncated control buffer may have lost the entry's tail, so nothing is read from it.
    if (truncated || control == nullptr) return std::nullopt;
    const std::optional<ControlData> entry =
        FindControlEntry(control, size, IPPROTO_IP, IP_RECVERR);
    // The entry must hold a whole sock_extended_err before any field is read.
    if (!entry || entry->size < sizeof(sock_extended_err)) return std::nullopt;
    sock_extended_err reported;
    std::memcpy(&reported, entry->data, sizeof reported);
    QueuedError error;
    // Errors of another origin are mapped through their errno in ClassifyQueuedError.
    error.fromIcmp = reported.ee_origin == SO_EE_ORIGIN_ICMP;
    error.type = reported.ee_type;
    error.code = reported.ee_code;
    error.error = reported.ee_errno;
    // The kernel puts the offender's address right after the extended error (SO_EE_OFFENDER).
    if (entry->size >= sizeof reported + sizeof(sockaddr_in)) {
        sockaddr_in offender;
        std::memcpy(&offender, entry->data + sizeof reported, sizeof offender);
        // An offender of another family leaves hasOffender false, and ClassifyQueuedError then
        // names the destination instead.
        error.hasOffender = offender.sin_family == AF_INET;
        if (error.hasOffender) error.offender = offender.sin_addr.s_addr;
    }
    return error;
}

std::optional<std::uint8_t> ReadReceivedTtl(const std::uint8_t* control, std::size_t size,
                                            bool truncated) {
    if (truncated || control == nullptr) return std::nullopt;
    const std::optional<ControlData> entry = FindControlEntry(control, size, IPPROTO_IP, IP_TTL);
    int ttl = 0;
    if (!entry || entry->size < sizeof ttl) return std::nullopt;
    std::memcpy(&ttl, entry->data, sizeof ttl);
    // The kernel reports the TTL as an int; only its low byte is kept.
    return static_cast<std::uint8_t>(ttl);
}

// The one's-complement sum of big-endian 16-bit words; an odd last byte counts as the high byte of
// a word padded with zero.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += ReadBigEndian16(data + i);
    if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Carries are folded back before inverting: a sum of 0x1FFFE folds to 0xFFFF, whose complement
    // is 0.
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEchoRequest(const EchoMatch& echo, const std::uint8_t* data,
                                           std::size_t size, bool withChecksum) {
    // Zero-filled, so the code and checksum fields stay 0 unless set below.
    std::vector<std::uint8_t> request(IcmpHeaderSize + size, 0);
    request[0] = EchoRequestType;
    request[4] = static_cast<std::uint8_t>(echo.identifier >> 8);
    request[5] = static_cast<std::uint8_t>(echo.identifier);
    request[6] = static_cast<std::uint8_t>(echo.sequence >> 8);
    request[7] = static_cast<std::uint8_t>(echo.sequence);
    if (size > 0) std::memcpy(request.data() + IcmpHeaderSize, data, size);
    // The checksum is computed over the whole message while its own field is still zero.
    if (withChecksum) {
        const std::uint16_t checksum = InternetChecksum(request.data(), request.size());
        request[2] = static_cast<std::uint8_t>(checksum >> 8);
        request[3] = static_cast<std::uint8_t>(checksum);
    }
    return request;
}

// Network-related unreachable codes give NetUnreachable, protocol and port unreachable have their
// own statuses, any other unreachable code is host unreachable; only TTL expiry in transit is
// singled out among time-exceeded codes.
std::uint32_t StatusOfIcmpError(std::uint8_t type, std::uint8_t code) {
    if (type == DestinationUnreachableType) {
        switch (code) {
            case NetUnreachableCode:
            case NetUnknownCode:
            case NetProhibitedCode:
            case NetUnreachableForTosCode:
                return IcmpStatusNetUnreachable;
            case ProtocolUnreachableCode:
                return IcmpStatusProtocolUnreachable;
            case PortUnreachableCode:
                return IcmpStatusPortUnreachable;
            default:
                return IcmpStatusHostUnreachable;
        }
    }
    if (type == TimeExceededType && code == TtlExceededInTransitCode)
        return IcmpStatusTtlExpiredTransit;
    return IcmpStatusGeneralFailure;
}

// Maps an errno from the error queue onto the same statuses; any errno not listed is a general
// failure.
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

EchoOutcome ClassifyIpPacket(const EchoMatch& echo, const std::uint8_t* packet, std::size_t size) {
    EchoOutcome outcome;
    const std::size_t headerSize = Ipv4HeaderSize(packet, size);
    // A packet too short for an IPv4 header plus an ICMP header yields the default outcome, which
    // matches nothing.
    if (headerSize == 0 || size < headerSize + IcmpHeaderSize) return outcome;
    const std::uint8_t* icmp = packet + headerSize;
    const std::size_t icmpSize = size - headerSize;
    // Bytes 12-15 of the IP header are the sender's address.
    const std::uint32_t source = ReadAddress(packet + 12);
    if (icmp[0] == EchoReplyType) {
        // Byte 8 of the IP header is the TTL and byte 1 the type of service, both taken from the
        // reply's own header.
        outcome = ClassifyEchoMessage(echo, source, packet[8], icmp, icmpSize);
        outcome.tos = packet[1];
        return outcome;
    }
    // An error counts only when the packet it quotes is this very request, so errors about other
    // traffic fall through.
    if (IsFailureType(icmp[0]) &&
        QuotesOurRequest(echo, icmp + IcmpHeaderSize, icmpSize - IcmpHeaderSize)) {
        outcome.kind = EchoOutcome::Failure;
        outcome.status = StatusOfIcmpError(icmp[0], icmp[1]);
        // The sender of the error, such as a router, not the destination.
        outcome.from = source;
    }
    return outcome;
}

EchoOutcome ClassifyEchoMessage(const EchoMatch& echo, std::uint32_t source, std::uint8_t ttl,
                                const std::uint8_t* icmp, std::size_t size) {
    EchoOutcome outcome;
    // A reply from any address but the destination is not ours, even with a matching identifier
    // and sequence.
    if (size < IcmpHeaderSize || source != echo.destination ||
        !IsOurEcho(echo, icmp, EchoReplyType))
        return outcome;
    outcome.kind = EchoOutcome::Reply;
    outcome.from = source;
    outcome.ttl = ttl;
    // Points into the caller's buffer, so it is valid only while that buffer is.
    outcome.data = icmp + IcmpHeaderSize;
    outcome.dataSize = size - IcmpHeaderSize;
    return outcome;
}

EchoOutcome ClassifyQueuedError(const EchoMatch& echo, const QueuedError& error,
                                const std::uint8_t* quoted, std::size_t size) {
    EchoOutcome outcome;
    // ICMP errors other than unreachable or time exceeded are ignored; errors of other origins go
    // on.
    if (error.fromIcmp && !IsFailureType(error.type)) return outcome;
    // The kernel picked this socket by the identifier; an error about an earlier echo of the
    // same handle, arriving late, carries an older sequence number.
    if (size >= IcmpHeaderSize &&
        (quoted[0] != EchoRequestType || ReadBigEndian16(quoted + 6) != echo.sequence))
        return outcome;
    // A destination reported with the error must be ours too; a quote shorter than an ICMP header
    // leaves the sequence check above unmade.
    if (error.hasOriginalDestination && error.originalDestination != echo.destination)
        return outcome;
    outcome.kind = EchoOutcome::Failure;
    outcome.status = error.fromIcmp ? StatusOfIcmpError(error.type, error.code)
                                    : StatusOfErrno(static_cast<int>(error.error));
    // Without an offender address the destination is named as the source of the failure.
    outcome.from = error.hasOffender ? error.offender : echo.destination;
    return outcome;
}

}  // namespace kelvaro::icmp
