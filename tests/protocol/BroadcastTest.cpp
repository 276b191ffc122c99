/*
 * Tests how search and config requests are broadcast, using a FakePlatform. The fake lists
 * interfaces, records each send with the interface it left by, its bytes and its destination, and
 * queues incoming datagrams tagged with the interface they arrived on and their destination. Both
 * SearchDevices and BroadcastConfigRequest must send one copy out of each interface that can
 * broadcast. When none can, they send one datagram routed by the system. When the caller names
 * interfaces, only those are used, and any named interface that cannot broadcast is refused before
 * anything opens. WhyNotBroadcast gives the reason an interface is unusable, and CanBroadcast must
 * agree with it.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Broadcast.h"
#include "ConfigWrite.h"
#include "DeviceSearch.h"
#include "Exception.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "SocketLibraryUse.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

// Gives each interface the address 198.18.<index>.1, so eth0 at index 2 is 198.18.2.1.
NetworkInterface Ethernet(const std::string& name, unsigned index) {
    return FakePlatform::Ethernet(name, index, {198, 18, static_cast<std::uint8_t>(index), 1});
}
NetworkInterface Down(NetworkInterface interface) {
    interface.up = false;
    return interface;
}
// Loopback at index 1, with its broadcast flag cleared.
NetworkInterface Loopback() {
    NetworkInterface lo = FakePlatform::Ethernet("lo", 1, {127, 0, 0, 1});
    lo.loopback = true;
    lo.broadcast = false;
    return lo;
}
// A point-to-point interface with its broadcast flag cleared, but still up and with an IPv4
// address.
NetworkInterface PointToPoint(const std::string& name, unsigned index) {
    NetworkInterface tunnel = Ethernet(name, index);
    tunnel.pointToPoint = true;
    tunnel.broadcast = false;
    return tunnel;
}
// Clears the flag, the primary address and the address list together, so no IPv4 address is left.
NetworkInterface WithoutIpv4(NetworkInterface interface) {
    interface.hasIpv4 = false;
    interface.address = {};
    interface.addresses.clear();
    return interface;
}

struct InterfaceCase {
    const char* name;
    std::vector<FakePlatform::Interface> interfaces;
    // The interfaces the datagram leaves through, in order; "" is one send by the routing table.
    std::vector<std::string> sentVia;
};

class InterfaceSetTest : public ::testing::TestWithParam<InterfaceCase> {};

// Bytes follow i * 7 + 1 truncated to 8 bits; byte 37, for example, is 260 mod 256 = 4. A shifted
// or truncated copy therefore shows up in the comparison.
Bytes Sample(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// Every send must carry the same bytes to LimitedBroadcast on ConfigPort. The send count must
// match before the loop indexes.
void ExpectSends(const FakePlatform& fake, const Bytes& bytes, const InterfaceCase& c) {
    ASSERT_EQ(fake.sent.size(), c.sentVia.size());
    for (std::size_t i = 0; i < c.sentVia.size(); ++i) {
        EXPECT_EQ(fake.sent[i].via, c.sentVia[i]) << i;
        EXPECT_EQ(fake.sent[i].bytes, bytes) << i;
        EXPECT_EQ(fake.sent[i].to, (Ipv4Endpoint{LimitedBroadcast, ConfigPort})) << i;
    }
}

TEST_P(InterfaceSetTest, SearchRequestLeavesThroughEveryInterfaceThatCanBroadcast) {
    FakePlatform fake;
    fake.interfaces = GetParam().interfaces;
    // The SocketLibraryUse object is held for the whole search.
    SocketLibraryUse use(fake);
    // Default options; found replies are ignored, since only the sends are checked.
    SearchDevices(fake.platform, {}, [](const FoundedReply&) {});
    ExpectSends(fake, Bytes(SearchRequest.begin(), SearchRequest.end()), GetParam());
}

TEST_P(InterfaceSetTest, ConfigRequestLeavesTheSameWay) {
    FakePlatform fake;
    fake.interfaces = GetParam().interfaces;
    ConfigDatagram request;
    const Bytes bytes = Sample(DatagramSize);
    std::copy(bytes.begin(), bytes.end(), request.begin());
    BroadcastConfigRequest(fake, request);
    ExpectSends(fake, bytes, GetParam());
    // After the request, every socket it opened is closed again.
    EXPECT_EQ(fake.openSockets, 0);
}

// Down and point-to-point interfaces are passed over. With no interface able to broadcast — none,
// loopback only, or no IPv4 — one routed send is made instead. An interface that vanishes once
// listed is skipped without failing the others.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, InterfaceSetTest,
    ::testing::Values(
        InterfaceCase{"none", {}, {""}}, InterfaceCase{"one", {{Ethernet("eth0", 2)}}, {"eth0"}},
        InterfaceCase{"three_one_down",
                      {{Ethernet("eth0", 2)}, {Down(Ethernet("eth1", 3))}, {Ethernet("wlan0", 4)}},
                      {"eth0", "wlan0"}},
        InterfaceCase{"loopback_only", {{Loopback()}}, {""}},
        InterfaceCase{
            "point_to_point", {{PointToPoint("wg0", 5)}, {Ethernet("eth0", 2)}}, {"eth0"}},
        InterfaceCase{"without_ipv4", {{WithoutIpv4(Ethernet("eth0", 2))}}, {""}},
        InterfaceCase{"vanishing",
                      {{Ethernet("eth0", 2)}, {Ethernet("usb0", 6), /*vanishes=*/true}},
                      {"eth0"}}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return info.param.name; });

TEST(InterfaceChoice, NamedInterfacesAloneAreSearchedAndHeard) {
    FakePlatform fake;
    fake.interfaces = {{Ethernet("eth0", 2)}, {Ethernet("eth1", 3)}};
    const Bytes reply = testing::Founded().Datagram();
    // The fifth argument is the arrival interface index. The reply arriving on eth0 is dropped;
    // the one with index 0 is kept because its arrival was not reported.
    fake.QueueDatagram(reply, 0, {{198, 18, 2, 10}, 5002}, /*interfaceIndex=*/2);
    fake.QueueDatagram(reply, 0, {{198, 18, 3, 10}, 5002}, /*interfaceIndex=*/3);
    fake.QueueDatagram(reply, 0, {{198, 18, 3, 11}, 5002}, /*interfaceIndex=*/0);  // not said

    SocketLibraryUse use(fake);
    std::vector<Ipv4Endpoint> heard;
    // The second option names eth1, so only eth1 sends.
    SearchDevices(fake.platform, {SearchListenMs, {"eth1"}, {}, {}},
                  [&](const FoundedReply& r) { heard.push_back(r.arrival.from); });

    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].via, "eth1");
    // Kept replies reach the callback in the order they were queued.
    EXPECT_EQ(heard,
              (std::vector<Ipv4Endpoint>{{{198, 18, 3, 10}, 5002}, {{198, 18, 3, 11}, 5002}}));
}

// Which replies a search through eth1 alone keeps. eth1 holds 198.18.3.1 and a second address
// 198.18.3.2; eth0 (198.18.2.1) may sit on the same segment, so that a reply to eth1's address
// can come in on eth0.
struct ReplyChoiceCase {
    const char* name;
    unsigned arrivedOn;  // interface index; 0: the system did not say
    Ipv4Address destination;
    bool kept;
};

void PrintTo(const ReplyChoiceCase& row, std::ostream* out) { *out << row.name; }

class ReplyChoice : public ::testing::TestWithParam<ReplyChoiceCase> {};

TEST_P(ReplyChoice, KeepsRepliesThatArriveOnOrAreSentToTheNamedInterface) {
    FakePlatform fake;
    NetworkInterface eth1 = Ethernet("eth1", 3);
    eth1.addresses.push_back({198, 18, 3, 2});
    fake.interfaces = {{Ethernet("eth0", 2)}, {eth1}};
    Bytes reply(DatagramSize, 0);
    // A minimal reply: the header the search recognizes, followed by zeros up to DatagramSize.
    std::copy(FoundedHeader.begin(), FoundedHeader.end(), reply.begin());
    const ReplyChoiceCase& row = GetParam();
    // Each row varies only the arrival interface and the destination.
    fake.QueueDatagram(reply, 0, {{198, 18, 3, 10}, 5002}, row.arrivedOn, row.destination);

    SocketLibraryUse use(fake);
    int heard = 0;
    SearchDevices(fake.platform, {SearchListenMs, {"eth1"}, {}, {}},
                  [&](const FoundedReply&) { ++heard; });

    EXPECT_EQ(heard, row.kept ? 1 : 0);
}

// A reply is kept when it arrives on eth1, is sent to one of eth1's addresses, or arrives on an
// unreported interface. A broadcast arriving on eth0 is dropped, even the subnet broadcast of
// eth1's network. So is a reply to eth0's own address or to an unknown destination.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, ReplyChoice,
    ::testing::Values(
        ReplyChoiceCase{"OnTheNamedInterfaceToItsAddress", 3, {198, 18, 3, 1}, true},
        ReplyChoiceCase{"OnTheOtherInterfaceToTheNamedOnesAddress", 2, {198, 18, 3, 1}, true},
        ReplyChoiceCase{"OnTheOtherInterfaceToTheNamedOnesSecondAddress", 2, {198, 18, 3, 2}, true},
        ReplyChoiceCase{"OnTheOtherInterfaceToItsOwnAddress", 2, {198, 18, 2, 1}, false},
        ReplyChoiceCase{"BroadcastOnTheNamedInterface", 3, LimitedBroadcast, true},
        ReplyChoiceCase{"BroadcastOnTheOtherInterface", 2, LimitedBroadcast, false},
        ReplyChoiceCase{"SubnetBroadcastOnTheOtherInterface", 2, {198, 18, 3, 255}, false},
        ReplyChoiceCase{"DestinationUnknownOnTheOtherInterface", 2, AnyAddress, false},
        ReplyChoiceCase{"ArrivalUnknown", 0, AnyAddress, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh fake each time. An unknown name, loopback and a down interface each throw before any
// socket opens or anything is sent.
TEST(InterfaceChoice, NamedInterfaceThatCannotBroadcastIsRefusedBeforeAnythingIsSent) {
    for (const char* name : {"eth9", "lo", "eth1"}) {
        FakePlatform fake;
        fake.interfaces = {{Ethernet("eth0", 2)}, {Down(Ethernet("eth1", 3))}, {Loopback()}};
        EXPECT_THROW(BroadcastConfigRequest(fake, ConfigDatagram{}, {name}), Exception) << name;
        EXPECT_TRUE(fake.sent.empty()) << name;
        EXPECT_EQ(fake.openSockets, 0) << name;
    }
}

// Why an interface cannot carry a broadcast: the first reason, in a fixed order, so that an
// interface both down and loopback is named down.
struct WhyNotCase {
    const char* name;
    NetworkInterface interface;
    const char* why;  // nullptr: usable
};

class WhyNotBroadcastTest : public ::testing::TestWithParam<WhyNotCase> {};

// CanBroadcast must be true exactly when WhyNotBroadcast returns null.
TEST_P(WhyNotBroadcastTest, NamesTheFirstReasonAndCanBroadcastAgrees) {
    const char* why = WhyNotBroadcast(GetParam().interface);
    if (GetParam().why == nullptr) {
        EXPECT_EQ(why, nullptr) << why;
    } else {
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, GetParam().why);
    }
    EXPECT_EQ(CanBroadcast(GetParam().interface), GetParam().why == nullptr);
}

NetworkInterface WithoutBroadcastFlag(NetworkInterface interface) {
    interface.broadcast = false;
    return interface;
}
// An index of 0 is refused with the same message as a missing broadcast flag.
NetworkInterface WithoutIndex(NetworkInterface interface) {
    interface.index = 0;
    return interface;
}

// The checks run in this order: down, loopback, point-to-point, no IPv4, then broadcast flag and
// index. This order is why a down loopback reads "is down".
INSTANTIATE_TEST_SUITE_P(
    Reasons, WhyNotBroadcastTest,
    ::testing::Values(
        WhyNotCase{"usable", Ethernet("eth0", 2), nullptr},
        WhyNotCase{"down", Down(Ethernet("eth0", 2)), "is down"},
        WhyNotCase{"down_loopback", Down(Loopback()), "is down"},
        WhyNotCase{"loopback", Loopback(), "is loopback"},
        WhyNotCase{"point_to_point", PointToPoint("wg0", 5), "is point-to-point"},
        WhyNotCase{"point_to_point_without_ipv4", WithoutIpv4(PointToPoint("wg0", 5)),
                   "is point-to-point"},
        WhyNotCase{"without_ipv4", WithoutIpv4(Ethernet("eth0", 2)), "has no IPv4 address"},
        WhyNotCase{"without_broadcast_flag", WithoutBroadcastFlag(Ethernet("eth0", 2)),
                   "cannot broadcast"},
        WhyNotCase{"without_index", WithoutIndex(Ethernet("eth0", 2)), "cannot broadcast"}),
    [](const ::testing::TestParamInfo<WhyNotCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvaro
