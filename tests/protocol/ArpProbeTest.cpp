/*
 * Tests the ARP side of the program: encoding and decoding 28-byte IPv4-over-Ethernet ARP packets,
 * deciding which address a packet shows its sender holds, running the probe over a FakeLinkLayer,
 * and turning probe answers into addresses held by other hosts. In the probe tests each case first
 * loads the fake with interface hardware addresses, IPv4 addresses, failing interfaces and frames
 * to be heard, then calls ProbeAddresses once. Afterwards it checks both the returned ProbeResult
 * and what the fake recorded: the sends with their times, the clock, the receive waits and the
 * open and close counts. The HeldDecision cases take the ProbeAnswer shape the probe produces and
 * feed it to HeldByOtherHosts and HolderOf.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ArpPacket.h"
#include "ArpProbe.h"
#include "FakeLinkLayer.h"
#include "HeldAddresses.h"

namespace kelvaro {
namespace {

using testing::FakeLinkLayer;
using Bytes = std::vector<std::uint8_t>;

// The fixture maps OwnEth0 to interface 2 and OwnEth1 to interface 3. Frames sent from these
// addresses count as the machine's own.
constexpr MacAddress OwnEth0{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress OwnEth1{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
// Printer and Laptop differ only in their last byte, so a mixed-up claimer shows up in the
// compared vectors.
constexpr MacAddress Printer{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr MacAddress Laptop{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
constexpr Ipv4Address Free{198, 18, 0, 101};
constexpr Ipv4Address Taken{198, 18, 0, 102};

// Copies the fixed-size encoding into a vector, so it compares directly with byte lists and with
// the bytes the fake records.
Bytes ToBytes(const ArpBytes& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// An encoded reply in which `from` states it holds `address`. It is sent to our eth0 by default,
// with a zero target address, matching the layout of ReplyRoundTrips.
Bytes Reply(const MacAddress& from, const Ipv4Address& address, const MacAddress& to = OwnEth0) {
    return ToBytes(EncodeArp({ArpReply, from, address, to, AnyAddress}));
}

// The probe's bytes, written out.
TEST(ArpPacketBytes, ProbeIsARequestWithAZeroSenderAddress) {
    // The layout is an 8-byte header, then sender hardware (6) and protocol (4) addresses, then
    // the target's: 28 bytes. The offsets used by Changed below come from this layout.
    const Bytes expected{
        0x00, 0x01,                          // Ethernet
        0x08, 0x00,                          // IPv4
        0x06, 0x04,                          // address lengths
        0x00, 0x01,                          // request
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01,  // sender hardware address: our interface's
        0x00, 0x00, 0x00, 0x00,              // sender address: none
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target hardware address: unknown
        0xC6, 0x12, 0x00, 0x65,              // target address: 198.18.0.101
    };
    EXPECT_EQ(ToBytes(EncodeArp(ProbeFor(Free, OwnEth0))), expected);
}

TEST(ArpPacketBytes, ReplyRoundTrips) {
    const ArpPacket reply{ArpReply, Printer, Taken, OwnEth0, AnyAddress};
    // Byte 7 is 0x02, a reply. Bytes 14 to 17 are Taken and bytes 18 to 23 are OwnEth0, the target
    // hardware address.
    const Bytes expected{0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02, 0x00, 0x1B,
                         0x2C, 0x3D, 0x4E, 0x5F, 0xC6, 0x12, 0x00, 0x66, 0x02, 0x00,
                         0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(ToBytes(EncodeArp(reply)), expected);
    // Decoding the encoded bytes must give back the same packet, so EncodeArp and DecodeArp agree
    // field by field.
    EXPECT_EQ(DecodeArp(expected.data(), expected.size()), reply);
}

// What the receive hears, and what the parser makes of it.
struct DecodeCase {
    const char* name;
    Bytes bytes;
    // nullopt means the decoder rejects the bytes.
    std::optional<ArpPacket> packet;
};

// Takes the bytes by value, so each case edits its own copy of one valid reply.
Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}
// Pads with 0xEE up to 46 bytes, the minimum Ethernet payload. The decoder must ignore the 18
// trailing bytes.
Bytes Padded(Bytes bytes) {
    bytes.resize(46, 0xEE);
    return bytes;
}
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Equal to what Reply(Printer, Taken) encodes, so the accepting cases compare against it.
const ArpPacket PrinterReply{ArpReply, Printer, Taken, OwnEth0, AnyAddress};

class ArpDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ArpDecode, ReadsIpv4ArpOverEthernetAndNothingElse) {
    const Bytes& bytes = GetParam().bytes;
    EXPECT_EQ(DecodeArp(bytes.data(), bytes.size()), GetParam().packet);
}

// Only hardware type 1, protocol 0x0800, lengths 6 and 4, and operation 1 or 2 are accepted, in
// frames of at least 28 bytes. Setting byte 6 to 1 makes the operation 0x0102, which is rejected
// although its low byte is a reply. The name lambda turns each case name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Frames, ArpDecode,
    ::testing::Values(
        DecodeCase{"reply", Reply(Printer, Taken), PrinterReply},
        DecodeCase{"padded_to_the_ethernet_minimum", Padded(Reply(Printer, Taken)), PrinterReply},
        DecodeCase{"probe", ToBytes(EncodeArp(ProbeFor(Free, Laptop))), ProbeFor(Free, Laptop)},
        DecodeCase{"one_byte_short", Cut(Reply(Printer, Taken), 27), std::nullopt},
        DecodeCase{"empty", {}, std::nullopt},
        DecodeCase{"another_hardware_type", Changed(Reply(Printer, Taken), 1, 6), std::nullopt},
        DecodeCase{"ipv6_protocol_type", Changed(Reply(Printer, Taken), 2, 0x86), std::nullopt},
        DecodeCase{"hardware_length_8", Changed(Reply(Printer, Taken), 4, 8), std::nullopt},
        DecodeCase{"protocol_length_16", Changed(Reply(Printer, Taken), 5, 16), std::nullopt},
        DecodeCase{"operation_0", Changed(Reply(Printer, Taken), 7, 0), std::nullopt},
        DecodeCase{"reverse_arp_operation_3", Changed(Reply(Printer, Taken), 7, 3), std::nullopt},
        DecodeCase{"operation_high_byte", Changed(Reply(Printer, Taken), 6, 1), std::nullopt},
        DecodeCase{"all_ones", Bytes(60, 0xFF), std::nullopt}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// A null pointer is refused even when the length claims a full packet.
TEST(ArpDecode, NullDataIsNoPacket) { EXPECT_EQ(DecodeArp(nullptr, 28), std::nullopt); }

// Which address a packet shows its sender holds.
struct ClaimCase {
    const char* name;
    ArpPacket packet;
    std::optional<Ipv4Address> claimed;
};

class ArpClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ArpClaim, NamesTheAddressItsSenderHoldsOrWants) {
    EXPECT_EQ(ClaimedAddress(GetParam().packet), GetParam().claimed);
}

// A nonzero sender IPv4 address is what the sender claims. A probe has a zero sender address, so
// its target address is what the sender wants. A probe for AnyAddress claims nothing. A zero,
// broadcast or multicast sender hardware address voids the claim, because each of these has the
// group bit set or is all zeros.
INSTANTIATE_TEST_SUITE_P(
    Packets, ArpClaim,
    ::testing::Values(
        ClaimCase{"reply", PrinterReply, Taken},
        ClaimCase{"request_of_a_host_that_holds_an_address",
                  {ArpRequest, Printer, Taken, MacAddress{}, {198, 18, 0, 1}},
                  Taken},
        ClaimCase{"announcement", {ArpRequest, Printer, Taken, MacAddress{}, Taken}, Taken},
        ClaimCase{"probe_of_another_host", ProbeFor(Free, Laptop), Free},
        ClaimCase{"probe_for_nothing", ProbeFor(AnyAddress, Laptop), std::nullopt},
        ClaimCase{"reply_without_a_sender_address",
                  {ArpReply, Printer, AnyAddress, OwnEth0, Free},
                  std::nullopt},
        ClaimCase{"zero_sender_hardware_address",
                  {ArpReply, MacAddress{}, Taken, OwnEth0, AnyAddress},
                  std::nullopt},
        ClaimCase{"group_sender_hardware_address",
                  {ArpReply, BroadcastMac, Taken, OwnEth0, AnyAddress},
                  std::nullopt},
        ClaimCase{"multicast_sender_hardware_address",
                  {ArpReply, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, Taken, OwnEth0, AnyAddress},
                  std::nullopt}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

// The probe over the fake link layer: eth0 is interface 2, eth1 interface 3.
class ArpProbeTest : public ::testing::Test {
protected:
    // Interfaces missing from this map have no Ethernet address; one test erases interface 3 to
    // get that case.
    ArpProbeTest() { link.hardware = {{2, OwnEth0}, {3, OwnEth1}}; }

    // The fake is passed for both of ProbeAddresses's link-layer parameters.
    ProbeResult Probe(const std::vector<ProbeTarget>& targets) {
        return ProbeAddresses(link, link, targets);
    }
    // at() throws when there are fewer answers than targets, so a bad index fails the test instead
    // of reading past the vector.
    static std::vector<MacAddress> Claims(const ProbeResult& result, std::size_t i) {
        return result.answers.at(i).claimedBy;
    }

    FakeLinkLayer link;
};

TEST_F(ArpProbeTest, ProbesEveryAddressThroughItsInterfaceTwiceWithinTheFirstHalfOfTheListen) {
    // With no addresses set, no interface sends ordinary requests, so only probes leave.
    const ProbeResult result = Probe({{Free, 2}, {Taken, 3}});

    EXPECT_EQ(result.skipped, "");
    // Two targets times two rounds gives four sends.
    ASSERT_EQ(link.sent.size(), 4u);
    // The fake's clock starts at 5000 ms.
    const std::int64_t start = 5'000;
    for (std::size_t i = 0; i < link.sent.size(); ++i) {
        // Within each round the sends follow target order: even indices are Free out of interface
        // 2, odd ones are Taken out of interface 3.
        const bool first = i % 2 == 0;
        const FakeLinkLayer::Sent& sent = link.sent[i];
        EXPECT_EQ(sent.interfaceIndex, first ? 2u : 3u) << i;
        EXPECT_EQ(sent.to, BroadcastMac) << i;
        EXPECT_EQ(sent.bytes,
                  ToBytes(EncodeArp(ProbeFor(first ? Free : Taken, first ? OwnEth0 : OwnEth1))))
            << i;
        // Round one goes out at the start. Round two goes out ProbeListenMs / 2 later, inside the
        // first half of the listen.
        EXPECT_EQ(sent.atMs, i < 2 ? start : start + ProbeListenMs / 2) << i;
    }
    // The listen lasts its time and no longer.
    EXPECT_EQ(link.nowMs, start + ProbeListenMs);
    // The socket is opened once for all targets and closed once.
    EXPECT_EQ(link.opened, 1);
    EXPECT_EQ(link.closed, 1);
}

// Where an interface has an address, each probe is followed by an ordinary request from it,
// through the same interface to the broadcast link address; an interface without one sends the
// probe alone, and nothing asks for the machine's own address in the ordinary way.
TEST_F(ArpProbeTest, AnInterfaceWithAnAddressAsksInTheOrdinaryWayBesideEachProbe) {
    const Ipv4Address ownEth0{198, 18, 0, 1};
    // Only interface 2 has an IPv4 address; interface 3 has none.
    link.addresses = {{2, ownEth0}};
    // The third target is eth0's own address. It is probed, but gets no ordinary request.
    const ProbeResult result = Probe({{Free, 2}, {Taken, 3}, {ownEth0, 2}});

    EXPECT_EQ(result.skipped, "");
    const Bytes probeFree = ToBytes(EncodeArp(ProbeFor(Free, OwnEth0)));
    // The ordinary request carries eth0's hardware and IPv4 addresses as sender, a zero target
    // hardware address, and Free as target.
    const Bytes askFree = ToBytes(EncodeArp({ArpRequest, OwnEth0, ownEth0, {}, Free}));
    const Bytes probeTaken = ToBytes(EncodeArp(ProbeFor(Taken, OwnEth1)));
    const Bytes probeOwn = ToBytes(EncodeArp(ProbeFor(ownEth0, OwnEth0)));
    // One round is four frames: Free gets a probe and a request, while Taken and the own address
    // get a probe only. There are two rounds, so 2 * 4 = 8 sends, and i % 4 gives a send's place
    // in its round.
    const std::vector<std::pair<Bytes, unsigned>> round{
        {probeFree, 2}, {askFree, 2}, {probeTaken, 3}, {probeOwn, 2}};
    ASSERT_EQ(link.sent.size(), 2 * round.size());
    for (std::size_t i = 0; i < link.sent.size(); ++i) {
        const FakeLinkLayer::Sent& sent = link.sent[i];
        EXPECT_EQ(sent.bytes, round[i % round.size()].first) << i;
        EXPECT_EQ(sent.interfaceIndex, round[i % round.size()].second) << i;
        EXPECT_EQ(sent.to, BroadcastMac) << i;
    }
    // Decoding the request checks that it reads back with eth0's address as the sender, unlike a
    // probe.
    const std::optional<ArpPacket> asked = DecodeArp(askFree.data(), askFree.size());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->senderIp, ownEth0);
    EXPECT_EQ(asked->senderMac, OwnEth0);
    EXPECT_EQ(asked->targetIp, Free);
}

// A proxy-ARP router answers only the ordinary request, for its own link address: the address
// is claimed all the same.
TEST_F(ArpProbeTest, AnAnswerToTheOrdinaryRequestClaimsTheAddress) {
    link.addresses = {{2, {198, 18, 0, 1}}};
    link.Hear(ToBytes(EncodeArp({ArpReply, Printer, Taken, OwnEth0, {198, 18, 0, 1}})), 2, 5);

    const ProbeResult result = Probe({{Free, 2}, {Taken, 2}});

    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{});
    EXPECT_EQ(Claims(result, 1), std::vector<MacAddress>{Printer});
}

TEST_F(ArpProbeTest, NamesEveryHostThatClaimsAnAddressOnceInTheOrderTheyAnswered) {
    // The third argument is when the frame is heard. Printer answers twice but is named once, and
    // its first answer puts it ahead of Laptop.
    link.Hear(Reply(Printer, Taken), 2, 3);
    link.Hear(Reply(Laptop, Taken), 2, 10);
    link.Hear(Reply(Printer, Taken), 2, 200);  // its answer to the second probe

    const ProbeResult result = Probe({{Free, 2}, {Taken, 2}});

    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{});
    EXPECT_EQ(Claims(result, 1), (std::vector<MacAddress>{Printer, Laptop}));
    // Claims on an address do not set notProbed; that string only carries a reason the address was
    // not probed.
    EXPECT_EQ(result.answers[1].notProbed, "");
}

TEST_F(ArpProbeTest, JunkAndTheMachinesOwnPacketsArePassedOverAndTheListenGoesOn) {
    link.Hear(Bytes{0x00, 0x01, 0x08}, 2);                      // short
    link.Hear(Changed(Reply(Printer, Free), 7, 9), 2);          // no operation of ARP
    // Zeros fail the hardware type check.
    link.Hear(Bytes(28, 0x00), 2);                              // zeros
    // OwnEth1 is one of the machine's hardware addresses, so its probe is ignored even when heard
    // on interface 2.
    link.Hear(ToBytes(EncodeArp(ProbeFor(Free, OwnEth1))), 2);  // our eth1's probe
    // A zero sender hardware address claims nothing, as in the ArpClaim cases.
    link.Hear(Reply(MacAddress{}, Free), 2);                    // no host's address
    // Heard after all the junk: the listen must still be running to count Printer.
    link.Hear(Reply(Printer, Free), 2, 300);                    // late, but in time

    const ProbeResult result = Probe({{Free, 2}, {Taken, 3}});

    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{Printer});
    EXPECT_EQ(Claims(result, 1), std::vector<MacAddress>{});
}

TEST_F(ArpProbeTest, AnotherHostProbingForTheAddressHoldsIt) {
    // Laptop's probe has a zero sender address, so it claims the target Free. A host that only
    // wants the address blocks it too.
    link.Hear(ToBytes(EncodeArp(ProbeFor(Free, Laptop))), 2, 50);
    const ProbeResult result = Probe({{Free, 2}});
    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{Laptop});
}

TEST_F(ArpProbeTest, AnAnswerAfterTheListenIsNotHeard) {
    link.Hear(Reply(Printer, Free), 2, ProbeListenMs + 1);
    const ProbeResult result = Probe({{Free, 2}});
    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{});
    // The clock stops exactly at the end of the listen and does not wait for the late frame.
    EXPECT_EQ(link.nowMs, 5'000 + ProbeListenMs);
}

TEST_F(ArpProbeTest, AClaimCountsForTheInterfaceItCameInOnOrForEveryOneWhenNoneProbedThere) {
    // One address asked for on two segments: a holder on eth0's segment holds it there only.
    link.Hear(Reply(Printer, Free), 2, 5);
    // Interface 9 sent no probe, so Laptop's claim to Taken counts for both the (Taken, 2) and
    // (Taken, 3) targets. Printer's claim, heard on interface 2, counts only for (Free, 2).
    link.Hear(Reply(Laptop, Taken), 9, 5);  // on an interface no probe went out of

    // Answers come back in target order, one per target.
    const ProbeResult result = Probe({{Free, 2}, {Free, 3}, {Taken, 2}, {Taken, 3}});

    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{Printer});
    EXPECT_EQ(Claims(result, 1), std::vector<MacAddress>{});
    EXPECT_EQ(Claims(result, 2), std::vector<MacAddress>{Laptop});
    EXPECT_EQ(Claims(result, 3), std::vector<MacAddress>{Laptop});
}

TEST_F(ArpProbeTest, OneAddressTwiceOnOneInterfaceIsProbedOnceAndAnsweredForBoth) {
    link.Hear(Reply(Printer, Free), 2, 5);
    const ProbeResult result = Probe({{Free, 2}, {Free, 2}});
    // Only as many frames leave as for a single target, yet both answers carry the claim.
    EXPECT_EQ(link.sent.size(), static_cast<std::size_t>(ProbeSends));
    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{Printer});
    EXPECT_EQ(Claims(result, 1), std::vector<MacAddress>{Printer});
}

TEST_F(ArpProbeTest, AnAddressThatCannotBeProbedSaysWhyAndTheOthersAreProbed) {
    // Four ways a target can fail: no hardware address, a failing send, index 0, and a working
    // interface. Only the last is probed.
    link.hardware.erase(3);    // interface 3 is no Ethernet link
    link.sendFails.insert(4);  // interface 4 is down
    link.hardware[4] = Laptop;
    // Interface 3 sent no probe for Taken, but a probe for Taken did go out of interface 2. The
    // claim heard on interface 3 still does not reach target 1, because that target is not probed.
    link.Hear(Reply(Printer, Taken), 3, 5);  // no answer counts for an address not probed

    const ProbeResult result = Probe({{Free, 2}, {Taken, 3}, {Taken, 0}, {Free, 4}});

    // Failures of single targets go into their notProbed strings; skipped stays empty.
    EXPECT_EQ(result.skipped, "");
    EXPECT_EQ(result.answers[0].notProbed, "");
    EXPECT_EQ(result.answers[1].notProbed, "interface 3 has no Ethernet address");
    EXPECT_EQ(result.answers[2].notProbed, "no interface is known to reach it");
    EXPECT_EQ(result.answers[3].notProbed,
              "the probe out of interface 4 failed (" + std::string(std::strerror(ENETDOWN)) + ")");
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(Claims(result, i), std::vector<MacAddress>{});
    // Only interface 2 sent, and it sent exactly ProbeSends frames.
    ASSERT_EQ(link.sent.size(), static_cast<std::size_t>(ProbeSends));
    for (const FakeLinkLayer::Sent& sent : link.sent) EXPECT_EQ(sent.interfaceIndex, 2u);
}

TEST_F(ArpProbeTest, AReceiveThatFailsEndsTheListenAndLeavesTheUnansweredUnknown) {
    link.Hear(Reply(Printer, Free), 2, 5);
    // An entry with no bytes makes the fake's receive fail. The expected reason shows the errno is
    // EIO. Laptop's later frame is never read.
    link.heard.push_back({std::nullopt, 0, 0});
    link.Hear(Reply(Laptop, Free), 2, 5);
    const ProbeResult result = Probe({{Free, 2}, {Taken, 2}});
    EXPECT_EQ(Claims(result, 0), std::vector<MacAddress>{Printer});
    EXPECT_EQ(result.answers[0].notProbed, "");
    // Taken had no answer before the failure, so it is marked with the listen's failure instead of
    // being reported free. Free keeps Printer's claim and an empty reason.
    EXPECT_EQ(Claims(result, 1), std::vector<MacAddress>{});
    EXPECT_EQ(result.answers[1].notProbed,
              "the listen for answers failed (" + std::string(std::strerror(EIO)) + ")");
    // The failure ends the listen before its full time.
    EXPECT_LT(link.nowMs, 5'000 + ProbeListenMs);
}

TEST_F(ArpProbeTest, WhenNoProbeCanLeaveNothingIsListenedFor) {
    link.sendFails = {2, 3};
    const ProbeResult result = Probe({{Free, 2}, {Taken, 3}});
    EXPECT_NE(result.answers[0].notProbed, "");
    EXPECT_NE(result.answers[1].notProbed, "");
    // No probe left, so no receive was attempted, but the opened socket is still closed.
    EXPECT_TRUE(link.receiveWaits.empty());
    EXPECT_EQ(link.closed, 1);
}

TEST_F(ArpProbeTest, NoTargetsOpensNothing) {
    const ProbeResult result = Probe({});
    EXPECT_EQ(result.skipped, "");
    EXPECT_TRUE(result.answers.empty());
    // With no targets, nothing is opened at all.
    EXPECT_EQ(link.opened, 0);
}

struct SkipCase {
    const char* name;
    int error;
    std::string skipped;
};

class ArpProbeSkip : public ::testing::TestWithParam<SkipCase> {};

// If the socket cannot be opened, the reason goes into skipped once. Each target still gets an
// answer with an empty reason and no claims.
TEST_P(ArpProbeSkip, WithoutAPacketSocketTheProbeIsSkippedOnceWithItsReason) {
    FakeLinkLayer link;
    link.hardware = {{2, OwnEth0}};
    link.openError = GetParam().error;
    const ProbeResult result = ProbeAddresses(link, link, {{Free, 2}, {Taken, 2}});
    EXPECT_EQ(result.skipped, GetParam().skipped);
    ASSERT_EQ(result.answers.size(), 2u);
    for (const ProbeAnswer& answer : result.answers) {
        EXPECT_EQ(answer.notProbed, "");
        EXPECT_TRUE(answer.claimedBy.empty());
    }
    EXPECT_TRUE(link.sent.empty());
    // Nothing was sent or listened for, so the clock has not moved.
    EXPECT_EQ(link.nowMs, 5'000);  // nothing listened for
}

// EPERM and EACCES give the permission message; EAFNOSUPPORT gives the packet-socket message. Each
// embeds strerror of its errno.
INSTANTIATE_TEST_SUITE_P(
    Errors, ArpProbeSkip,
    ::testing::Values(
        SkipCase{"not_permitted", EPERM,
                 "probe skipped: sending ARP needs root or the CAP_NET_RAW capability (" +
                     std::string(std::strerror(EPERM)) + ")"},
        SkipCase{"access_denied", EACCES,
                 "probe skipped: sending ARP needs root or the CAP_NET_RAW capability (" +
                     std::string(std::strerror(EACCES)) + ")"},
        SkipCase{"no_packet_sockets", EAFNOSUPPORT,
                 "probe skipped: cannot open a packet socket (" +
                     std::string(std::strerror(EAFNOSUPPORT)) + ")"}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// Which new addresses another host holds, from the probe's answers and the found devices'
// current addresses.
struct HeldCase {
    const char* name;
    std::vector<ProbeAnswer> answers;
    std::vector<Ipv4Address> foundCurrent;
    std::vector<HeldAddress> held;
};

class HeldDecision : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldDecision, AnAnsweredAddressThatNoFoundDeviceHoldsIsHeldByAnotherHost) {
    ProbeResult probe;
    probe.answers = GetParam().answers;
    // HeldByOtherHosts combines the answers with the current addresses of the found devices.
    EXPECT_EQ(HeldByOtherHosts(probe, GetParam().foundCurrent), GetParam().held);
}

// A found device's current address: a claim on it comes from that device and does not count as
// another host's.
constexpr Ipv4Address Partner{198, 18, 0, 50};

// A held address keeps the target, its first claimer and all claimers, in answer order. Answers
// without claims, including unprobed ones, drop out. Answers for an address in foundCurrent also
// drop out, as Partner does in the swap case.
INSTANTIATE_TEST_SUITE_P(
    Answers, HeldDecision,
    ::testing::Values(
        HeldCase{"nobody_answers", {{{Free, 2}, "", {}}}, {}, {}},
        HeldCase{"a_printer_answers",
                 {{{Taken, 2}, "", {Printer}}},
                 {},
                 {{{Taken, 2}, Printer, {Printer}}}},
        HeldCase{"two_hosts_answer_the_first_is_named",
                 {{{Taken, 2}, "", {Laptop, Printer}}},
                 {Partner},
                 {{{Taken, 2}, Laptop, {Laptop, Printer}}}},
        HeldCase{"a_swap_partner_answers_for_its_current_address",
                 {{{Partner, 2}, "", {Printer}}, {{Taken, 2}, "", {Laptop}}},
                 {Partner, {198, 18, 0, 51}},
                 {{{Taken, 2}, Laptop, {Laptop}}}},
        HeldCase{"a_device_after_reboot_only_is_no_current_holder",
                 {{{Taken, 3}, "", {Printer}}},
                 {Free},
                 {{{Taken, 3}, Printer, {Printer}}}},
        HeldCase{"not_probed_is_not_held",
                 {{{Taken, 3}, "interface 3 has no Ethernet address", {}}},
                 {},
                 {}},
        HeldCase{"several_in_the_probes_order",
                 {{{Taken, 2}, "", {Printer}}, {{Free, 2}, "", {}}, {{Free, 3}, "", {Laptop}}},
                 {},
                 {{{Taken, 2}, Printer, {Printer}}, {{Free, 3}, Laptop, {Laptop}}}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST(HeldDecision, HolderOfLooksAnAddressUp) {
    const std::vector<HeldAddress> held{{{Taken, 2}, Printer, {Printer}}};
    // HolderOf returns the named holder's MAC for a held address, and nullopt for any address not
    // in the list.
    EXPECT_EQ(HolderOf(held, Taken), Printer);
    EXPECT_EQ(HolderOf(held, Free), std::nullopt);
}

}  // namespace
}  // namespace kelvaro
