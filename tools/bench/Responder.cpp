// kelvaro-bench-responder --control FILE --first A.B.C.D [--ready-file FILE]
//
// Stands in for a crowd of simulated devices behind one link, for the benchmark: on each
// Search request on UDP port 5002 it reads FILE ("DEVICES JUNK", two numbers) and answers the
// sender with DEVICES Founded replies, device i (from 0) from local address FIRST + i with MAC
// address 02:00:00:00:HH:LL (i + 1), while it sends JUNK datagrams of 128 bytes that are no
// Founded reply from its link's own address to the same port, in bursts (sendmmsg): the replies
// spread evenly through the junk, so that they arrive inside the flood. Each device's reply is the
// simulator's own. Every datagram is unicast to the Search's sender. The addresses FIRST .. FIRST +
// DEVICES - 1 must be local (the benchmark adds them to the link). Run it only inside the lab.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "OwnedSocket.h"
#include "PacketInfo.h"
#include "SimulatedDevice.h"
#include "SimulatorOptions.h"

namespace {

using namespace kelvaro;

// Sends one datagram to `to` with `source` as its source address.
bool SendFrom(int socket, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& to,
              const Ipv4Address& source) {
    // A full transmit queue is waited out rather than counted as lost: the benchmark wants
    // every datagram on the wire.
    for (;;) {
        if (SendWithPacketInfo(socket, data, size, to, 0, source) >= 0) return true;
        if (errno != ENOBUFS && errno != EAGAIN) return false;
        usleep(50);
    }
}

// Sends `count` copies of the junk datagram, as few system calls as the kernel allows: a
// flood arrives as a burst, not paced by one call per datagram.
void SendJunk(int socket, const std::vector<std::uint8_t>& junk, long count,
              const sockaddr_in& to) {
    constexpr long Batch = 256;
    std::vector<mmsghdr> messages(Batch);
    iovec part{const_cast<std::uint8_t*>(junk.data()), junk.size()};
    for (mmsghdr& message : messages) {
        message = {};
        message.msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
        message.msg_hdr.msg_namelen = sizeof to;
        message.msg_hdr.msg_iov = &part;
        message.msg_hdr.msg_iovlen = 1;
    }
    while (count > 0) {
        const int sent =
            sendmmsg(socket, messages.data(), static_cast<unsigned>(std::min(count, Batch)), 0);
        if (sent > 0) {
            count -= sent;
        } else if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
            usleep(50);
        } else {
            std::perror("kelvaro-bench-responder: sendmmsg");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string controlFile, readyFile;
    in_addr first{};
    for (int at = 1; at + 1 < argc; at += 2) {
        const std::string option = argv[at];
        if (option == "--control") {
            controlFile = argv[at + 1];
        } else if (option == "--ready-file") {
            readyFile = argv[at + 1];
        } else if (option == "--first") {
            if (inet_pton(AF_INET, argv[at + 1], &first) != 1) first.s_addr = 0;
        }
    }
    if (controlFile.empty() || first.s_addr == 0) {
        std::fprintf(stderr,
                     "Usage: kelvaro-bench-responder --control FILE --first A.B.C.D "
                     "[--ready-file FILE]\n");
        return 2;
    }

    const OwnedSocket owned(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int sock = owned.Get();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(ConfigPort);
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("kelvaro-bench-responder: bind");
        return 1;
    }
    const int sendBuffer = 4 * 1024 * 1024;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer);
    if (!readyFile.empty()) std::ofstream(readyFile) << "ready\n";

    std::vector<std::uint8_t> junk(DatagramSize);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        Arrival arrival;
        const long size = ReceiveWithPacketInfo(sock, buffer.data(), buffer.size(), 0, &arrival);
        if (size < 0) {
            std::perror("kelvaro-bench-responder: recvmsg");
            return 1;
        }
        if (!devsim::IsSearchRequest(buffer.data(), static_cast<std::size_t>(size))) continue;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(arrival.from.port);
        std::memcpy(&from.sin_addr.s_addr, arrival.from.address.data(), 4);
        long devices = 0, junkCount = 0;
        std::ifstream(controlFile) >> devices >> junkCount;
        if (devices < 0 || devices > 65000 || junkCount < 0) continue;

        std::vector<ConfigDatagram> replies;
        for (long i = 0; i < devices; ++i) {
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:00:00:00:%02lX:%02lX", ((i + 1) >> 8) & 0xFF,
                          (i + 1) & 0xFF);
            replies.push_back(
                devsim::SimulatedDevice(devsim::ParseSimulatorArguments({"--mac", mac}))
                    .FoundedReply());
        }
        // Device i goes out after junk datagram (i + 1) * JUNK / (DEVICES + 1).
        long sentJunk = 0;
        for (long i = 0; i < devices; ++i) {
            const long junkBefore = (i + 1) * junkCount / (devices + 1);
            SendJunk(sock, junk, junkBefore - sentJunk, from);
            sentJunk = junkBefore;
            const std::uint32_t member = ntohl(first.s_addr) + static_cast<std::uint32_t>(i);
            const Ipv4Address source{
                static_cast<std::uint8_t>(member >> 24), static_cast<std::uint8_t>(member >> 16),
                static_cast<std::uint8_t>(member >> 8), static_cast<std::uint8_t>(member)};
            if (!SendFrom(sock, replies[i].data(), replies[i].size(), arrival.from, source))
                std::perror("kelvaro-bench-responder: sendmsg");
        }
        SendJunk(sock, junk, junkCount - sentJunk, from);
    }
}
