/*
 * Wraps the socket calls for IPv4 UDP with packet information. sendmsg carries one IP_PKTINFO
 * entry built from the interface index and source address, and recvmsg's entry is read back into
 * an Arrival. recvmmsg takes a batch of datagrams the same way, with MSG_TRUNC so each slot learns
 * the full length. Every send and receive retries on EINTR. Separately, a classic BPF program is
 * built that keeps only datagrams whose payload starts with a given prefix, and it can be attached
 * to a socket.
 */
#include "PacketInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvaro {
namespace {

// A UDP socket's filter sees the datagram from the UDP header on: 8 bytes before the payload.
constexpr std::uint32_t UdpHeaderSize = 8;

// The receive control data: room for one packet information entry.
struct PacketInfoControl {
    // Aligned as a cmsghdr so CMSG_FIRSTHDR can point into it; CMSG_SPACE counts the header and
    // padding as well as the in_pktinfo.
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

void ReadArrival(const msghdr& message, const sockaddr_in& sender, Arrival& arrival) {
    // Reset first, so the interface index and destination stay zero whenever no usable entry is
    // found; the sender is always filled.
    arrival = {};
    std::memcpy(arrival.from.address.data(), &sender.sin_addr.s_addr, 4);
    arrival.from.port = ntohs(sender.sin_port);
    // MSG_CTRUNC means the control data was cut short, so none of its entries are read.
    if ((message.msg_flags & MSG_CTRUNC) != 0) return;
    auto* walked = const_cast<msghdr*>(&message);  // the CMSG macros take no const
    for (cmsghdr* header = CMSG_FIRSTHDR(walked); header != nullptr;
         header = CMSG_NXTHDR(walked, header)) {
        // Entries of another level or type, or too short to hold an in_pktinfo, are skipped; if
        // several match, the last one read wins.
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO ||
            header->cmsg_len < CMSG_LEN(sizeof(in_pktinfo)))
            continue;
        in_pktinfo info;
        // Copied out, so the read assumes nothing about how CMSG_DATA is aligned.
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        arrival.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
        // ipi_addr is the header's destination; ipi_spec_dst the local address the route chose.
        std::memcpy(arrival.destination.data(), &info.ipi_addr.s_addr, 4);
    }
}

// Packs `size` bytes (1, 2 or 4), most significant first, to match the network-order value a BPF
// absolute load yields: {0x12, 0x34} gives 0x1234.
std::uint32_t BigEndianWord(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < size; ++i) word = (word << 8) | bytes[i];
    return word;
}

}  // namespace

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

int EnablePacketInfo(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 ? 0 : -1;
}

long SendWithPacketInfo(int fd, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& to,
                        unsigned interfaceIndex, const Ipv4Address& source) {
    sockaddr_in address = ToSockaddr(to);
    iovec payload{const_cast<std::uint8_t*>(data), size};
    // Room for exactly one entry, zero-initialised so that fields and padding not set below are
    // zero.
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
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(&info.ipi_spec_dst.s_addr, source.data(), 4);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ssize_t sent;
    // Retried only on EINTR; any other failure returns -1 with errno as sendmsg left it.
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return static_cast<long>(sent);
}

long ReceiveWithPacketInfo(int fd, std::uint8_t* buffer, std::size_t capacity, int flags,
                           Arrival* arrival) {
    sockaddr_in sender{};
    iovec payload{buffer, capacity};
    PacketInfoControl control;
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    ssize_t received;
    do {
        received = ::recvmsg(fd, &message, flags);
    } while (received < 0 && errno == EINTR);
    // The arrival is read only on success, so on -1 it is left as the caller passed it.
    if (received >= 0 && arrival != nullptr) ReadArrival(message, sender, *arrival);
    return static_cast<long>(received);
}

int ReceiveBatchWithPacketInfo(int fd, std::uint8_t* heads, std::size_t headBytes,
                               ReceivedDatagram* slots, int count, int flags) {
    // Clamping bounds the stack arrays below; a count of 0 or less returns 0 without a system
    // call.
    count = std::clamp(count, 0, MaxReceiveBatch);
    if (count == 0) return 0;
    mmsghdr messages[MaxReceiveBatch];
    iovec payloads[MaxReceiveBatch];
    sockaddr_in senders[MaxReceiveBatch];
    PacketInfoControl controls[MaxReceiveBatch];
    for (int i = 0; i < count; ++i) {
        // Slot i's buffer starts i * headBytes into `heads`, so `heads` must hold count *
        // headBytes bytes.
        payloads[i] = {heads + static_cast<std::size_t>(i) * headBytes, headBytes};
        messages[i] = {};
        msghdr& message = messages[i].msg_hdr;
        message.msg_name = &senders[i];
        message.msg_namelen = sizeof senders[i];
        message.msg_iov = &payloads[i];
        message.msg_iovlen = 1;
        message.msg_control = controls[i].bytes;
        message.msg_controllen = sizeof controls[i].bytes;
    }
    int taken;
    do {
        // MSG_TRUNC is always added so that msg_len gives the datagram's full length even when
        // only headBytes of it were stored.
        taken = ::recvmmsg(fd, messages, static_cast<unsigned>(count), flags | MSG_TRUNC, nullptr);
    } while (taken < 0 && errno == EINTR);
    // When recvmmsg fails, `taken` is -1 and this loop does not run; slots past `taken` are left
    // untouched.
    for (int i = 0; i < taken; ++i) {
        slots[i].length = messages[i].msg_len;  // the real length: MSG_TRUNC
        ReadArrival(messages[i].msg_hdr, senders[i], slots[i].arrival);
    }
    return taken;
}

std::vector<sock_filter> UdpPayloadPrefixFilter(const std::uint8_t* prefix, std::size_t size) {
    // A size of 0 passes this check and yields only the two returns, so every datagram is
    // accepted.
    if (size > MaxFilterPrefix) return {};
    // Compare the prefix a word at a time (then a half-word and a byte for what is left); any
    // difference jumps to the drop at the end. A load past the end of a short datagram ends the
    // program with 0 as well, that is drops it.
    struct Piece {
        std::uint16_t load;
        std::size_t size;
    };
    std::vector<std::pair<std::size_t, Piece>> pieces;  // offset in the prefix, and how loaded
    // Splits the prefix into 4-, 2- and 1-byte loads: 7 bytes become a word at 0, a half-word at 4
    // and a byte at 6.
    for (std::size_t at = 0; at < size;) {
        const std::size_t left = size - at;
        const Piece piece = left >= 4   ? Piece{BPF_LD | BPF_W | BPF_ABS, 4}
                            : left >= 2 ? Piece{BPF_LD | BPF_H | BPF_ABS, 2}
                                        : Piece{BPF_LD | BPF_B | BPF_ABS, 1};
        pieces.push_back({at, piece});
        at += piece.size;
    }
    std::vector<sock_filter> program;
    // Each piece adds a load and a compare, and the accept follows them, so with n pieces the drop
    // is instruction 2n+1.
    const std::size_t dropAt = pieces.size() * 2 + 1;  // after the compares and the accept
    for (const auto& [at, piece] : pieces) {
        program.push_back(BPF_STMT(piece.load, UdpHeaderSize + static_cast<std::uint32_t>(at)));
        // A jump counts from the instruction after the compare. With 6 bytes (a word and a
        // half-word), dropAt is 5: the first compare sits at 1 and jumps 3 to reach 5, and the
        // second sits at 3 and jumps 1. At most 16 pieces keep this within a uint8_t.
        const auto toDrop = static_cast<std::uint8_t>(dropAt - program.size() - 1);
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, BigEndianWord(prefix + at, piece.size), 0, toDrop));
    }
    // The value is how many bytes of the datagram to keep: all of them, however long.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFU));
    // Reached only through a failed compare's jump.
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    return program;
}

int AttachSocketFilter(int fd, const std::vector<sock_filter>& program) {
    // An empty program, as an overlong prefix produces, is refused without calling setsockopt.
    if (program.empty()) return -1;
    sock_fprog attached{static_cast<unsigned short>(program.size()),
                        const_cast<sock_filter*>(program.data())};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) == 0 ? 0 : -1;
}

}  // namespace kelvaro
