// The address-conflict probe in a plan: which new addresses are asked for, and what an answer
// from a host that is no found device does to the rows. The link layer is a scripted fake.

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "AddressProbe.h"
#include "ArpPacket.h"
#include "FakeLinkLayer.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"

namespace kelvaro::write {
namespace {

using testing::FakeLinkLayer;
using Bytes = std::vector<std::uint8_t>;

const Ipv4Address Mask{255, 255, 255, 0};
constexpr MacAddress Own{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MacAddress Printer{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr unsigned Eth0 = 3, Eth1 = 4;

Ipv4Address Addr(std::uint8_t last) { return {198, 18, 0, last}; }
MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }

// A device that holds `current` now and after reboot, seen through `interfaceIndex`.
DeviceRow Row(std::uint8_t macLast, Ipv4Address current, unsigned interfaceIndex = Eth0) {
    DeviceRow row;
    const Bytes reply = testing::Founded()
                            .Mac(Mac(macLast))
                            .CurrentIp(FormatAddress(current))
                            .SavedIp(FormatAddress(current))
                            .SavedMask(FormatAddress(Mask))
                            .SavedGateway("198.18.0.1")
                            .Datagram();
    std::copy(reply.begin(), reply.end(), row.record.begin());
    row.interfaceIndex = interfaceIndex;
    row.sender = {current, 5002};
    return row;
}

WriteRequest To(std::uint8_t macLast, std::uint8_t last) {
    WriteRequest request;
    request.mac = Mac(macLast);
    request.ip = Addr(last);
    request.mask = Mask;
    return request;
}

Bytes ReplyFrom(const MacAddress& from, const Ipv4Address& address) {
    const ArpBytes bytes = EncodeArp({ArpReply, from, address, Own, AnyAddress});
    return Bytes(bytes.begin(), bytes.end());
}

class AddressProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        found.rows = {Row(0x01, Addr(50)), Row(0x02, Addr(51)), Row(0x03, Addr(52), 0)};
        found.interfaces = {{"eth0", Eth0, true, Addr(1), {Addr(1)}, true, true, false, false},
                            {"eth1", Eth1, true, {198, 18, 1, 1}, {}, true, true, false, false}};
        link.hardware = {{Eth0, Own}, {Eth1, Own}};
    }
    ProbedPlan Probe(const std::vector<WriteRequest>& rows, PlanSettings settings = {}) {
        return MakeProbedPlan(rows, found, settings, &link, link);
    }
    SearchOutcome found;
    FakeLinkLayer link;
};

TEST_F(AddressProbeTest, OnlyNewAddressesAreAskedForThroughTheDevicesInterface) {
    // 0x01 moves to .70; 0x02 changes only its mask and keeps .51; 0x03's interface is unknown,
    // so .72 is asked for on every interface the search used.
    WriteRequest maskOnly = To(0x02, 51);
    maskOnly.mask = Ipv4Address{255, 255, 0, 0};
    const Plan plan = MakePlan({To(0x01, 70), maskOnly, To(0x03, 72)}, found, {});
    EXPECT_EQ(NewAddresses(plan, found),
              (std::vector<ProbeTarget>{{Addr(70), Eth0}, {Addr(72), Eth0}, {Addr(72), Eth1}}));
}

TEST_F(AddressProbeTest, AnAddressAnotherHostAnswersForIsAConflictNamingItsLinkAddress) {
    link.Hear(ReplyFrom(Printer, Addr(70)), Eth0, 20);
    const ProbedPlan probed = Probe({To(0x01, 70), To(0x02, 71)});
    ASSERT_TRUE(probed.probed);
    EXPECT_EQ(probed.probe.skipped, "");
    const WriteResult& refused = probed.plan.results[0];
    EXPECT_EQ(refused.status, WriteStatus::AddressConflict);
    EXPECT_EQ(refused.reason, Reason::HeldByOtherHost);
    EXPECT_EQ(refused.otherMac, Printer);
    EXPECT_EQ(probed.plan.results[1].status, WriteStatus::WouldWrite);
    EXPECT_EQ(probed.plan.steps, (std::vector<std::vector<std::size_t>>{{1}}));
}

TEST_F(AddressProbeTest, ASwapPartnerAnsweringForItsOwnAddressIsNoConflict) {
    // 0x02 answers ARP for .51, which it reports as its current address: the device rules
    // order the swap, the probe has nothing to add.
    link.Hear(ReplyFrom(Mac(0x02), Addr(51)), Eth0, 20);
    link.Hear(ReplyFrom(Mac(0x01), Addr(50)), Eth0, 5);
    const ProbedPlan probed = Probe({To(0x01, 51), To(0x02, 50)});
    EXPECT_TRUE(probed.held.empty());
    EXPECT_EQ(probed.plan.results[0].status, WriteStatus::WouldWrite);
    EXPECT_EQ(probed.plan.results[1].status, WriteStatus::WouldWrite);
}

TEST_F(AddressProbeTest, AnAddressHeldOnAnotherSegmentDoesNotRefuseTheRow) {
    // .70 is held on eth1's segment; 0x01 sits on eth0's, 0x03 where the system did not say.
    PlanSettings settings;
    settings.heldByOtherHosts = {{{Addr(70), Eth1}, Printer, {Printer}}};
    const Plan plan = MakePlan({To(0x01, 70)}, found, settings);
    EXPECT_EQ(plan.results[0].status, WriteStatus::WouldWrite);
    const Plan unknown = MakePlan({To(0x03, 70)}, found, settings);
    EXPECT_EQ(unknown.results[0].reason, Reason::HeldByOtherHost);
}

TEST_F(AddressProbeTest, ForceAndNoNewAddressProbeNothing) {
    EXPECT_FALSE(Probe({To(0x01, 70)}, {true, false, {}}).probed);
    EXPECT_FALSE(Probe({To(0x01, 50)}).probed);  // already its values: nothing to send
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(link.opened, 0);
}

TEST_F(AddressProbeTest, WithoutThePrivilegeTheProbeIsSkippedAndTheRowsStand) {
    link.openError = EPERM;
    const ProbedPlan probed = Probe({To(0x01, 70)});
    EXPECT_TRUE(probed.probed);
    EXPECT_NE(probed.probe.skipped, "");
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(probed.plan.results[0].status, WriteStatus::WouldWrite);
}

// The probe that listens while the search does: its answers stand for the addresses it asked
// for, and only what it could not know is probed after the search.
TEST(ProbeAheadTest, ItsAnswersStandAndOnlyTheRestIsProbedAfterTheSearch) {
    testing::FakePlatform fake;
    fake.interfaces.push_back({testing::FakePlatform::Ethernet("lab0", Eth0, Addr(1))});
    FakeLinkLayer link;
    link.hardware = {{Eth0, Own}};
    link.Hear(ReplyFrom(Printer, Addr(70)), Eth0, 20);
    fake.platform.link = &link;
    // 0x02 reports .60 after reboot and .51 now: a mode change alone gives it .60, an address
    // that no row names, so it can only be probed once the search has found the device.
    const Bytes moved = testing::Founded()
                            .Mac(Mac(0x02))
                            .Capabilities(0x07)
                            .CurrentIp(FormatAddress(Addr(51)))
                            .SavedIp(FormatAddress(Addr(60)))
                            .SavedMask(FormatAddress(Mask))
                            .SavedGateway("198.18.0.1")
                            .Datagram();
    const Bytes plain = testing::Founded()
                            .Mac(Mac(0x01))
                            .CurrentIp(FormatAddress(Addr(50)))
                            .SavedIp(FormatAddress(Addr(50)))
                            .SavedMask(FormatAddress(Mask))
                            .SavedGateway("198.18.0.1")
                            .Datagram();
    fake.QueueDatagram(plain, 10, {Addr(50), 5002}, Eth0);
    fake.QueueDatagram(moved, 10, {Addr(51), 5002}, Eth0);
    WriteRequest modes;
    modes.mac = Mac(0x02);
    modes.switches = {flag::Dhcp, flag::Dhcp};
    const std::vector<WriteRequest> rows = {To(0x01, 70), modes};

    ProbeAhead ahead(fake.platform, link, rows, {}, false);
    EXPECT_EQ(ahead.Targets(), (std::vector<ProbeTarget>{{Addr(70), Eth0}}));
    const SearchOutcome found = SearchRows(fake.platform, RowSearch{});
    ASSERT_EQ(found.rows.size(), 2u);
    const ProbedPlan probed = MakeProbedPlan(rows, found, {}, &link, link, &ahead);

    EXPECT_EQ(probed.plan.results[0].reason, Reason::HeldByOtherHost);
    EXPECT_EQ(probed.plan.results[0].otherMac, Printer);
    EXPECT_EQ(probed.plan.results[1].status, WriteStatus::WouldWrite);
    ASSERT_EQ(probed.probe.answers.size(), 2u);
    EXPECT_EQ(probed.probe.answers[1].target, (ProbeTarget{Addr(60), Eth0}));
    // Two probes of .70 ahead, two of .60 after: .70 was not asked for again.
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.opened, 2);
}

// The probe beside the search hears its whole second: a holder that answers late (600 ms, and
// just inside the second) is heard; one that answers after it is not.
TEST(ProbeAheadTest, HearsAHolderThatAnswersLateWithinTheSearchsListen) {
    for (const std::int64_t afterMs : {std::int64_t{600}, std::int64_t{ProbeAheadListenMs - 1},
                                       std::int64_t{ProbeAheadListenMs + 1}}) {
        testing::FakePlatform fake;
        fake.interfaces.push_back({testing::FakePlatform::Ethernet("lab0", Eth0, Addr(1))});
        FakeLinkLayer link;
        link.hardware = {{Eth0, Own}};
        link.Hear(ReplyFrom(Printer, Addr(70)), Eth0, afterMs);
        fake.platform.link = &link;
        const std::vector<WriteRequest> rows = {To(0x01, 70)};

        ProbeAhead ahead(fake.platform, link, rows, {}, false);
        const ProbeResult& result = ahead.Result();

        ASSERT_EQ(result.answers.size(), 1u) << afterMs;
        EXPECT_EQ(result.answers[0].claimedBy, afterMs < ProbeAheadListenMs
                                                   ? std::vector<MacAddress>{Printer}
                                                   : std::vector<MacAddress>{})
            << afterMs;
        EXPECT_GE(link.nowMs - 5'000, ProbeAheadListenMs) << "heard for the whole second";
    }
}

}  // namespace
}  // namespace kelvaro::write
