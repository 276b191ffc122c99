#include "ArpProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace kelvaro {
namespace {

// An ARP packet with its padding is 46 bytes on Ethernet; room for more costs nothing.
constexpr std::size_t ReceiveCapacity = 128;

std::string ErrorText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

std::string SkipReason(int error) {
    if (error == EPERM || error == EACCES)
        return "probe skipped: sending ARP needs root or the CAP_NET_RAW capability (" +
               std::string(std::strerror(error)) + ")";
    return "probe skipped: cannot open a packet socket (" + ErrorText(error) + ")";
}

std::string InterfaceText(unsigned index) { return "interface " + std::to_string(index); }

void AddClaim(ProbeAnswer& answer, const MacAddress& mac) {
    if (std::find(answer.claimedBy.begin(), answer.claimedBy.end(), mac) == answer.claimedBy.end())
        answer.claimedBy.push_back(mac);
}

}  // namespace

ProbeResult ProbeAddresses(LinkLayer& link, Clock& clock, const std::vector<ProbeTarget>& targets,
                           std::int32_t listenMs, const std::atomic<bool>* stop) {
    ProbeResult result;
    for (const ProbeTarget& target : targets) result.answers.push_back({target, {}, {}});
    if (targets.empty()) return result;

    int error = 0;
    const SocketHandle socket = link.OpenArpSocket(&error);
    if (socket == InvalidSocket) {
        result.skipped = SkipReason(error);
        return result;
    }
    struct Closer {
        LinkLayer& link;
        SocketHandle socket;
        ~Closer() { link.CloseSocket(socket); }
    } closer{link, socket};

    // The link address of every interface the probes leave by: the probes carry it, and a packet
    // from it is one of the machine's own.
    std::map<unsigned, std::optional<MacAddress>> own;
    for (ProbeAnswer& answer : result.answers) {
        const unsigned index = answer.target.interfaceIndex;
        if (index == 0) {
            answer.notProbed = "no interface is known to reach it";
            continue;
        }
        if (!own.contains(index)) own[index] = link.HardwareAddress(socket, index);
        if (!own[index]) answer.notProbed = InterfaceText(index) + " has no Ethernet address";
    }
    std::set<MacAddress> ownMacs;
    for (const auto& [index, mac] : own)
        if (mac) ownMacs.insert(*mac);
    // The IPv4 address of every such interface that has one: an ordinary request from it goes
    // beside each probe, for a router doing proxy ARP answers such requests but never a probe.
    std::map<unsigned, std::optional<Ipv4Address>> ownIps;
    for (const auto& [index, mac] : own)
        if (mac) ownIps[index] = link.InterfaceAddress(socket, index);

    // One probe per address and interface, however many targets share them.
    struct Probe {
        ProbeTarget target;
        MacAddress own;
        std::optional<Ipv4Address> ownIp;  // the ordinary request's sender, when there is one
        std::vector<std::size_t> answers;
        bool out = true;  // its first send left; one that did not is not sent again
    };
    std::vector<Probe> probes;
    std::map<std::pair<Ipv4Address, unsigned>, std::size_t> probeOf;
    for (std::size_t i = 0; i < result.answers.size(); ++i) {
        const ProbeAnswer& answer = result.answers[i];
        if (!answer.notProbed.empty()) continue;
        const auto [same, added] = probeOf.emplace(
            std::pair(answer.target.address, answer.target.interfaceIndex), probes.size());
        if (!added)
            probes[same->second].answers.push_back(i);
        else {
            std::optional<Ipv4Address> ownIp = ownIps[answer.target.interfaceIndex];
            // The machine's own address is its own to ask for: no request for it.
            if (ownIp && (*ownIp == answer.target.address || *ownIp == Ipv4Address{}))
                ownIp.reset();
            probes.push_back({answer.target, *own[answer.target.interfaceIndex], ownIp, {i}});
        }
    }
    const auto sendAll = [&](bool first) {
        for (Probe& probe : probes) {
            if (!probe.out) continue;
            const ArpBytes bytes = EncodeArp(ProbeFor(probe.target.address, probe.own));
            errno = 0;
            const long sent = link.SendArp(socket, bytes.data(), bytes.size(),
                                           probe.target.interfaceIndex, BroadcastMac);
            const int why = errno;
            if (sent >= 0 && probe.ownIp) {
                ArpPacket request = ProbeFor(probe.target.address, probe.own);
                request.senderIp = *probe.ownIp;
                const ArpBytes asked = EncodeArp(request);
                // The probe went out: a request that does not is no reason to doubt the answers.
                link.SendArp(socket, asked.data(), asked.size(), probe.target.interfaceIndex,
                             BroadcastMac);
            }
            if (sent >= 0 || !first) continue;
            probe.out = false;
            for (const std::size_t i : probe.answers)
                result.answers[i].notProbed = "the probe out of " +
                                              InterfaceText(probe.target.interfaceIndex) +
                                              " failed (" + ErrorText(why) + ")";
        }
    };

    const std::int64_t listen = std::max<std::int32_t>(listenMs, 0);
    const std::int64_t start = clock.NowMs();
    const std::int64_t end = start + listen;
    const std::int64_t sendEvery = ProbeSends > 1 ? listen / (2 * (ProbeSends - 1)) : listen;
    int round = 0;
    sendAll(true);
    ++round;
    if (std::none_of(probes.begin(), probes.end(), [](const Probe& p) { return p.out; }))
        return result;

    std::array<std::uint8_t, ReceiveCapacity> buffer{};
    for (std::int64_t now = clock.NowMs(); now < end; now = clock.NowMs()) {
        if (stop != nullptr && stop->load()) break;
        const std::int64_t nextSend = round < ProbeSends ? start + round * sendEvery : end;
        if (now >= nextSend) {
            sendAll(false);
            ++round;
            continue;
        }
        unsigned arrivedOn = 0;
        std::int64_t wait = std::min(nextSend, end) - now;
        if (stop != nullptr) wait = std::min<std::int64_t>(wait, ProbeStopPollMs);
        const long size = link.ReceiveArp(socket, buffer.data(), buffer.size(),
                                          static_cast<std::int32_t>(wait), &arrivedOn);
        // A failed receive would fail again at once: the listen ends. What was heard stands; an
        // address not yet answered is not known to be free.
        if (size == ArpReceiveFailed) {
            const std::string why = "the listen for answers failed (" + ErrorText(errno) + ")";
            for (ProbeAnswer& answer : result.answers)
                if (answer.notProbed.empty() && answer.claimedBy.empty()) answer.notProbed = why;
            break;
        }
        if (size < 0) continue;
        const std::optional<ArpPacket> packet =
            DecodeArp(buffer.data(), static_cast<std::size_t>(size));
        if (!packet || ownMacs.contains(packet->senderMac)) continue;
        const std::optional<Ipv4Address> claimed = ClaimedAddress(*packet);
        if (!claimed) continue;
        const bool onTargetInterface = std::any_of(
            result.answers.begin(), result.answers.end(), [&](const ProbeAnswer& answer) {
                return answer.target.address == *claimed &&
                       answer.target.interfaceIndex == arrivedOn;
            });
        for (std::size_t i = 0; i < result.answers.size(); ++i) {
            ProbeAnswer& answer = result.answers[i];
            if (!answer.notProbed.empty() || answer.target.address != *claimed) continue;
            if (onTargetInterface && answer.target.interfaceIndex != arrivedOn) continue;
            AddClaim(answer, packet->senderMac);
        }
    }
    return result;
}

}  // namespace kelvaro
