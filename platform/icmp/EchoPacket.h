#pragma once

// The echo library's packet rules, apart from its sockets: building an echo request, and
// telling from a received packet whether it answers the echo that waits, and how.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvaro::icmp {

constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::uint8_t EchoReplyType = 0;
constexpr std::uint8_t DestinationUnreachableType = 3;
constexpr std::uint8_t EchoRequestType = 8;
constexpr std::uint8_t TimeExceededType = 11;

// The echo a handle waits for. Addresses in network order.
struct EchoMatch {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::uint32_t destination = 0;
};

// What one received packet means for that echo.
struct EchoOutcome {
    enum Kind { NotOurs, Reply, Failure } kind = NotOurs;
    std::uint32_t status = 0;  // a Failure's status code
    std::uint32_t from = 0;    // network order: the host that answered or reported
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    const std::uint8_t* data = nullptr;  // a Reply's echoed data, within the received packet
    std::size_t dataSize = 0;
};

// An ICMP error from a ping socket's error queue, as IP_RECVERR reports it.
struct QueuedError {
    bool fromIcmp = false;  // an ICMP message; otherwise a local error with `error` set
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t error = 0;  // errno value
    bool hasOffender = false;
    std::uint32_t offender = 0;  // network order
    bool hasOriginalDestination = false;
    std::uint32_t originalDestination = 0;  // network order
};

// One IPv4 address of the machine, as the interface list gives it. Network order.
struct LocalAddress {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    bool canBroadcast = false;  // the interface carries broadcasts (IFF_BROADCAST)
    bool hasBroadcastAddress = false;
    std::uint32_t broadcastAddress = 0;
};

// Whether an echo to `destination` (network order) is refused before it is sent: it would reach
// every host of a segment, or none. Those are 0.0.0.0, 255.255.255.255, multicast, and the
// broadcast address of a subnet of a broadcast-capable interface of `local`: the one the interface
// names, and the subnet's all-ones address (a /31 or /32 has none).
bool IsRefusedDestination(std::uint32_t destination, const std::vector<LocalAddress>& local);

// How long one poll may wait for the `leftMs` that remain of an echo's time-out: clamped to
// 0..INT_MAX. A negative poll time-out waits for ever, and a wait too long for an int would turn
// negative; a longer wait is done as several polls.
int PollWaitMs(std::int64_t leftMs);

// The control data of one message read from a ping socket's error queue (recvmsg with
// MSG_ERRQUEUE), `size` bytes as the kernel left them (msg_controllen), `truncated` its
// MSG_CTRUNC flag. Gives the IP_RECVERR entry as a QueuedError, without the original destination,
// which comes with the message's address. Nothing is read from control data that the kernel cut
// short, or past `size` or an entry's own cmsg_len; an entry too short for the extended error
// gives nothing, and the offender is taken only from an entry long enough to hold it.
std::optional<QueuedError> ReadQueuedErrorControl(const std::uint8_t* control, std::size_t size,
                                                  bool truncated);

// The TTL of a ping socket's reply from its control data (IP_TTL, asked for with IP_RECVTTL), read
// by the same rules; nothing when the entry is missing, short or cut.
std::optional<std::uint8_t> ReadReceivedTtl(const std::uint8_t* control, std::size_t size,
                                            bool truncated);

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size);

// Echo request header and data; the checksum is left zero for a ping socket, which fills it in.
std::vector<std::uint8_t> BuildEchoRequest(const EchoMatch& echo, const std::uint8_t* data,
                                           std::size_t size, bool withChecksum);

std::uint32_t StatusOfIcmpError(std::uint8_t type, std::uint8_t code);
std::uint32_t StatusOfErrno(int error);

// A whole IPv4 packet from a raw socket: our reply, an unreachable or time-exceeded report that
// quotes our request, or anything else (NotOurs).
EchoOutcome ClassifyIpPacket(const EchoMatch& echo, const std::uint8_t* packet, std::size_t size);

// An ICMP message from a ping socket, sent by `source` and received with `ttl`.
EchoOutcome ClassifyEchoMessage(const EchoMatch& echo, std::uint32_t source, std::uint8_t ttl,
                                const std::uint8_t* icmp, std::size_t size);

// An entry of a ping socket's error queue whose payload `quoted` is the request it concerns.
// Reports other than unreachable and time exceeded (redirects and the like) are NotOurs: the
// packet went on its way and the wait goes on.
EchoOutcome ClassifyQueuedError(const EchoMatch& echo, const QueuedError& error,
                                const std::uint8_t* quoted, std::size_t size);

}  // namespace kelvaro::icmp
