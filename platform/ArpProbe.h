#pragma once

// Address-conflict probing in the manner of IPv4 address conflict detection (RFC 5227): before
// a device is given an address, each address is asked for on the segment the device sits on by
// an ARP probe (a request with a zero sender address, to the broadcast link address), and every
// host that answers for it, or that probes for it itself, holds it. All the addresses of a write
// are probed at once and heard for one listen. The sender address is zero, so the probe needs no
// address of the machine's own on that segment. Where the interface has an address of its own,
// an ordinary request from that address follows each probe: a router doing proxy ARP answers
// ordinary requests for the addresses it routes, though never a probe, and its answer claims the
// address as any host's does.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ArpPacket.h"
#include "LinkLayer.h"
#include "SocketLayer.h"

namespace kelvaro {

// How long the probe hears answers: a host on the segment answers within milliseconds.
constexpr std::int32_t ProbeListenMs = 400;
// How long the probe that runs beside a write's pre-flight search hears answers: as long as the
// search listens, and at least the second RFC 5227 asks for, so that a slow holder (a host busy
// or asleep) is heard too. It costs the write nothing: the search listens that long anyway.
constexpr std::int32_t ProbeAheadListenMs = 1000;
// Each address is probed this many times, spread over the first half of the listen, so that one
// lost frame does not hide its holder.
constexpr int ProbeSends = 2;

// An address to probe, and the interface that reaches the segment it is to be used on.
struct ProbeTarget {
    Ipv4Address address{};
    unsigned interfaceIndex = 0;
    bool operator==(const ProbeTarget&) const = default;
};

struct ProbeAnswer {
    ProbeTarget target;
    // Empty when probes for the address went out and the listen heard it out; else why not
    // ("interface 7 has no Ethernet address", "the probe out of interface 7 failed (...)", "the
    // listen for answers failed (...)"), and nothing is known of the address: it is not free.
    std::string notProbed;
    // Every host that claimed the address during the listen, by its link address, the first to
    // answer first, each once; empty when none did.
    std::vector<MacAddress> claimedBy;
};

struct ProbeResult {
    // Empty when the probe ran; else one line for the whole probe, "probe skipped: <why>" (no
    // privilege to send ARP, for one), and no address was probed.
    std::string skipped;
    // One answer for each target, in the targets' order (also when skipped, with no claims).
    std::vector<ProbeAnswer> answers;
};

// Probes every target at once and listens for `listenMs` of `clock`. A host claims an address
// when it sends any ARP packet with the address as its sender address, or probes for it
// itself; the machine's own probes are not claims. A claim heard on the target's interface
// counts for that target, one heard elsewhere for every target with that address (two
// interfaces may sit on one segment). No target, no socket and nothing sent; when no probe can
// leave, no listen either.
// A `stop` that turns true ends the listen within ProbeStopPollMs; what was heard by then is
// the result.
constexpr std::int32_t ProbeStopPollMs = 5;
ProbeResult ProbeAddresses(LinkLayer& link, Clock& clock, const std::vector<ProbeTarget>& targets,
                           std::int32_t listenMs = ProbeListenMs,
                           const std::atomic<bool>* stop = nullptr);

}  // namespace kelvaro
