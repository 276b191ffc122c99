/*
 * Tests for the write path: device search, the plan built from the replies, and the carrying out
 * of that plan. A fake platform queues device replies on a simulated clock. Search turns them into
 * rows, and MakePlan turns requests plus rows into per-request results and ordered steps. Carry
 * sends Config datagrams step by step, re-searches to verify, retries, writes rotations back and
 * journals each step. Fixtures build replies with the Founded builder and choose which search each
 * reply lands in. Assertions read the results and the datagrams the fake recorded as sent. Journal
 * cases use a per-process temp folder and pair each write entry with its outcome.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "Exception.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "Transaction.h"

namespace kelvaro::write {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

const Ipv4Address OldIp{198, 18, 0, 50}, NewIp{198, 18, 0, 60};
const Ipv4Address Mask{255, 255, 255, 0}, Gateway{198, 18, 0, 1};

// Each byte from 80 on holds its own offset, so that a write that loses them shows.
Bytes Founded(std::uint8_t macLast, Ipv4Address savedIp, std::uint8_t savedFlags = 0) {
    // The tail runs from offset 80 up to DatagramSize - 1. The cast keeps only the low byte, so an
    // offset above 255 wraps.
    Bytes tail;
    for (std::size_t i = 80; i < DatagramSize; ++i) tail.push_back(static_cast<std::uint8_t>(i));
    // Every reply advertises the WriteProtection capability; savedFlags is where the protected
    // flag goes. The MAC's last byte ends up at offset 31 of the record, which the tests later
    // read to tell which device a Config was sent to.
    return testing::Founded()
        .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast})
        .Capabilities(capability::WriteProtection)
        .SavedFlags(savedFlags)
        .SavedIp(FormatAddress(savedIp))
        .SavedMask(FormatAddress(Mask))
        .SavedGateway(FormatAddress(Gateway))
        .Bytes(80, tail)
        .Datagram();
}

// Same five-byte prefix as Founded, so a request built from a last byte names the device whose
// reply used that byte.
MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }

// Runs the real search, plan and carry sequence against FakePlatform, scripting replies by search
// window. It also records which rows Carry reports as written despite write protection.
class VerifiedWriteTest : public ::testing::Test {
protected:
    // Every search listens 1000 ms. A reply queued `afterMs` from the end of the previous search
    // arrives in the next one.
    void ReplyInNextSearch(Bytes reply, Ipv4Address from = {198, 18, 0, 11}) {
        // With no EndOfSearch before it, the delay is 10 ms and the reply stays in the same search
        // as the previous one. After EndOfSearch it is 1010 ms, past a 1000 ms listen, so it
        // arrives in the next search.
        fake.QueueDatagram(std::move(reply), pendingGapMs_ + 10, {from, 5002});
        // Reset so only the first reply after EndOfSearch carries the extra second; the replies
        // queued after it share its window.
        pendingGapMs_ = 0;
    }
    // Marks a boundary only; nothing is queued until the next ReplyInNextSearch.
    void EndOfSearch() { pendingGapMs_ = 1000; }

    // retries counts writes beyond the first, so with the default of 2 a row gets at most three
    // Config sends. verify turns the follow-up searches on or off, and force is passed to the plan
    // to override conflicts and protection.
    std::vector<WriteResult> Write(const std::vector<WriteRequest>& requests, int retries = 2,
                                   bool verify = true, CarryHooks hooks = {}, bool force = false) {
        // This pre-flight search consumes the replies in the first window. Replies queued for
        // later windows stay for Carry's verification searches.
        const SearchOutcome found = Search();
        PlanSettings planSettings;
        planSettings.force = force;
        const Plan plan = MakePlan(requests, found, planSettings);
        CarrySettings settings;
        settings.retries = retries;
        settings.verify = verify;
        // Set after the caller's hooks are taken, so any writingProtected the caller supplied is
        // replaced; the other hooks pass through unchanged.
        hooks.writingProtected = [this](std::size_t row) { warned.push_back(row); };
        // Carry returns one result per request in request order, which is why tests index results
        // by the request's position.
        return Carry(fake.platform, plan, settings, hooks);
    }
    SearchOutcome Search() { return SearchRows(fake.platform, RowSearch{}); }
    // The Config requests sent, in order.
    std::vector<Bytes> ConfigsSent() const {
        std::vector<Bytes> configs;
        for (const auto& s : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin()))
                configs.push_back(s.bytes);
        return configs;
    }

    FakePlatform fake;
    // Filled only by Carry's writingProtected hook, so it stays empty unless a protected row is
    // sent under force.
    std::vector<std::size_t> warned;  // rows written although protected
    // Either 0 or 1000: the extra delay the next scripted reply needs to fall into a later search.
    std::int64_t pendingGapMs_ = 0;
};

// The mask is always set to Mask and the gateway is left unset unless given. The AlreadyThere case
// shows an unset gateway does not by itself make a row a change.
WriteRequest Request(std::uint8_t macLast, Ipv4Address ip = NewIp,
                     std::optional<Ipv4Address> gateway = std::nullopt) {
    WriteRequest request;
    request.mac = Mac(macLast);
    request.ip = ip;
    request.mask = Mask;
    request.gateway = gateway;
    return request;
}

// The first window shows the old address. The verification window already shows the new one, so
// one write suffices.
TEST_F(VerifiedWriteTest, VerifiedAtTheFirstWriteSendsTheRecordWithTheNewValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    const auto results = Write({Request(0x01, NewIp, Ipv4Address{198, 18, 0, 1})});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[0].writes, 1);
    ASSERT_EQ(ConfigsSent().size(), 1u);
    // The expected Config is the device's own reply record with the new values and the Config
    // header. This shows the tail bytes from offset 80 are sent back untouched.
    Bytes expected = Founded(0x01, NewIp);
    std::copy(ConfigHeader.begin(), ConfigHeader.end(), expected.begin());
    EXPECT_EQ(ConfigsSent()[0], expected);
    // The device is not protected, so the writingProtected hook never fires.
    EXPECT_TRUE(warned.empty());
}

// Three windows: pre-flight, a verification still showing OldIp, then one showing NewIp. With
// retries 2, the second write is the one that verifies.
TEST_F(VerifiedWriteTest, WritesAgainUntilTheDeviceReportsTheValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, OldIp));  // the first write was lost
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[0].writes, 2);
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

// Only a pre-flight reply is queued. The row is settled during planning, so no Config goes out and
// the hook stays silent.
TEST_F(VerifiedWriteTest, WriteProtectionIsRefusedBeforeAnythingIsSent) {
    ReplyInNextSearch(Founded(0x01, OldIp, flag::WriteProtected));
    const auto results = Write({Request(0x01)}, 2);
    EXPECT_EQ(results[0].status, WriteStatus::WriteProtected);
    EXPECT_EQ(results[0].reason, Reason::Protected);
    EXPECT_EQ(results[0].writes, 0);
    EXPECT_TRUE(ConfigsSent().empty());
    EXPECT_TRUE(warned.empty());
}

TEST_F(VerifiedWriteTest, ForcedWriteProtectionWarnsSendsAndEndsNotVerifiedAfterTheRetries) {
    const std::uint8_t protectedFlags = flag::WriteProtected;
    // Four windows: the pre-flight plus one verification for each of the three allowed writes (one
    // plus two retries), all still reporting the old address with the protected flag.
    for (int search = 0; search < 4; ++search) {
        ReplyInNextSearch(Founded(0x01, OldIp, protectedFlags));
        EndOfSearch();
    }
    const auto results = Write({Request(0x01)}, 2, true, {}, true);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].writes, 3);
    EXPECT_EQ(results[0].reason, Reason::Protected);
    EXPECT_EQ(ConfigsSent().size(), 3u);
    // The warning fires once for the row, not once per attempt.
    EXPECT_EQ(warned, std::vector<std::size_t>{0});
}

// Both devices answer the pre-flight, but only device 1 answers verification, and still with the
// old address.
TEST_F(VerifiedWriteTest, TellsWhyAWriteDidNotTake) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, OldIp));  // device 2 is silent from here on
    // With retries 0 each row is written once. The two outcomes show the difference between a
    // device that answered with stale values and one that did not answer.
    const auto results = Write({Request(0x01), Request(0x02, {198, 18, 0, 61})}, 0);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].reason, Reason::StillReports);
    // verified holds the reply that failed verification, so the caller can show what the device
    // still reports.
    ASSERT_TRUE(results[0].verified);
    EXPECT_EQ(results[0].verified->View().AfterRebootIp(), OldIp);
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[1].reason, Reason::NoVerifyAnswer);
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

// 0x01 never answers. 0x03 answers from two different sender addresses, so the plan cannot tell
// which device to write.
TEST_F(VerifiedWriteTest, NotFoundAndSharedMacAddressesSendNothing) {
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 13});
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 14});
    const auto results = Write({Request(0x01), Request(0x03)});
    EXPECT_EQ(results[0].status, WriteStatus::NotFound);
    EXPECT_EQ(results[1].status, WriteStatus::DuplicateMac);
    EXPECT_EQ(results[1].reason, Reason::SeveralSenders);
    // count is the number of distinct senders seen for the shared MAC.
    EXPECT_EQ(results[1].count, 2u);
    EXPECT_TRUE(ConfigsSent().empty());
}

// Two identical replies from the same sender in one window are merged into one device, so one
// Config is sent, not two.
TEST_F(VerifiedWriteTest, ADeviceAnsweringTwiceIsOneDevice) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    EXPECT_EQ(Write({Request(0x01)})[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigsSent().size(), 1u);
}

// With verify off, Carry reports Written after the send and starts no second search.
TEST_F(VerifiedWriteTest, WithoutVerificationOneWriteAndNoSecondSearch) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    const auto results = Write({Request(0x01)}, 2, false);
    EXPECT_EQ(results[0].status, WriteStatus::Written);
    EXPECT_EQ(ConfigsSent().size(), 1u);
    // One search request only.
    EXPECT_EQ(fake.sent.size(), 2u);
}

TEST_F(VerifiedWriteTest, SearchKeepsTheSenderAndNamesTheInterface) {
    // The fourth QueueDatagram argument is the index of the receiving interface; 3 matches lab0
    // here. Index 0 matches no listed interface.
    fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    fake.QueueDatagram(Founded(0x01, OldIp), 5, {{198, 18, 0, 11}, 5002}, 3);
    fake.QueueDatagram(Founded(0x02, OldIp), 5, {{198, 18, 0, 12}, 5002}, 0);
    const SearchOutcome found = Search();
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[0].interfaceName, "lab0");
    EXPECT_EQ(found.rows[0].sender, (Ipv4Endpoint{{198, 18, 0, 11}, 5002}));
    // A reply on an unlisted interface is still kept, with an empty interface name.
    EXPECT_EQ(found.rows[1].interfaceName, "");
    EXPECT_EQ(found.dropped, 0u);
}

TEST_F(VerifiedWriteTest, SearchKeepsAtMostTheLimitAndCountsTheRest) {
    // All replies carry the same MAC. Search keeps each as a row up to ReplyLimit, so folding
    // repeats of one device is left to the plan.
    for (std::size_t i = 0; i < ReplyLimit + 3; ++i) fake.QueueDatagram(Founded(0x01, OldIp));
    const SearchOutcome found = Search();
    EXPECT_EQ(found.rows.size(), ReplyLimit);
    EXPECT_EQ(found.dropped, 3u);
}

// A failed bind throws Exception from Search. The equal startup and cleanup counts show the
// platform is shut down on that path too.
TEST_F(VerifiedWriteTest, PortInUseIsRaised) {
    fake.bindFails = true;
    EXPECT_THROW(Search(), Exception);
    EXPECT_EQ(fake.startups, fake.cleanups);
}

// ---- which interface, and what counts as sent ----------------------------------------------

class InterfaceWriteTest : public VerifiedWriteTest {
protected:
    void SetUp() override {
        fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
        fake.interfaces.push_back({FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1})});
    }
    // The interface each Config left through, in send order; search requests are excluded by the
    // header check.
    std::vector<std::string> ConfigInterfaces() const {
        std::vector<std::string> via;
        for (const auto& sent : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), sent.bytes.begin()))
                via.push_back(sent.via);
        return via;
    }
};

// Both replies arrive on index 4, so the Config must go out through lab1 only, even though lab0
// also exists.
TEST_F(InterfaceWriteTest, AWriteLeavesOnlyThroughTheInterfaceWhereTheDeviceAnswered) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 1, 11}, 5002}, 4);
    fake.QueueDatagram(Founded(0x01, NewIp), 1000, {{198, 18, 1, 11}, 5002}, 4);
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigInterfaces(), std::vector<std::string>{"lab1"});
    EXPECT_EQ(results[0].writes, 1);
}

// Identical replies from the same sender address but on different interfaces are not merged. The
// MAC is ambiguous and no Config is sent.
TEST_F(InterfaceWriteTest, OneMacBehindTwoInterfacesIsAmbiguousAndNothingIsSent) {
    // Two devices with the same MAC address and the same factory address, one per segment.
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 4);
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::DuplicateMac);
    EXPECT_EQ(results[0].reason, Reason::SeveralInterfaces);
    // The interfaces are listed by name in the order the plan reports them, here lab0 then lab1.
    EXPECT_EQ(results[0].interfaces, (std::vector<std::string>{"lab0", "lab1"}));
    EXPECT_TRUE(ConfigsSent().empty());
}

// Carry is called directly with default settings and hooks, so the interface can be removed
// between the search and the send.
TEST_F(InterfaceWriteTest, AWriteNoSendOfWhichLeftIsNotSent) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    // The only interface the device answered on goes away before the write.
    const SearchOutcome found = Search();
    // Set after Search, so the pre-flight still sees the device on lab0 and only the send fails.
    fake.interfaces[0].vanishes = true;
    const auto results = Carry(fake.platform, MakePlan({Request(0x01)}, found, {}), {});
    EXPECT_EQ(results[0].status, WriteStatus::NotSent);
    EXPECT_EQ(results[0].writes, 0);
    EXPECT_EQ(results[0].reason, Reason::SendFailed);
    // text carries the platform's send error so the failure can be reported.
    EXPECT_FALSE(results[0].text.empty());
}

// Default settings still verify: the write goes out, then the verification search cannot bind.
TEST_F(InterfaceWriteTest, AVerificationSearchThatFailsLeavesTheWriteNotVerified) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    const SearchOutcome found = Search();
    fake.bindFails = true;  // port 5002 taken between the write and its check
    const auto results = Carry(fake.platform, MakePlan({Request(0x01)}, found, {}), {});
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].writes, 1);
    // A failed verification search still counts the write that went out, and the platform error
    // becomes the result text.
    EXPECT_EQ(results[0].reason, Reason::VerifySearchFailed);
    EXPECT_EQ(results[0].text, "UDP port 5002 is in use.");
}

// ---- the pre-flight ------------------------------------------------------------------------

DeviceRow Row(std::uint8_t macLast, Ipv4Address current, Ipv4Address afterReboot,
              std::uint8_t savedFlags = 0) {
    DeviceRow row;
    const Bytes reply = Founded(macLast, afterReboot, savedFlags);
    std::copy(reply.begin(), reply.end(), row.record.begin());
    std::copy(current.begin(), current.end(), row.record.begin() + field::CurrentIp);
    // Every row sits on interface 3, which the pre-flight tests map to lab0. The sender is .10
    // plus the MAC's last byte, so 0x02 answers from .12.
    row.interfaceIndex = 3;
    row.sender = {{198, 18, 0, static_cast<std::uint8_t>(10 + macLast)}, 5002};
    return row;
}

// One pre-flight scenario: the requests, the dryRun and force settings, and the status expected
// for each request in order.
struct PreFlightCase {
    const char* name;
    std::vector<WriteRequest> requests;
    bool dryRun;
    bool force;
    std::vector<WriteStatus> expected;
};

class PreFlightTest : public ::testing::TestWithParam<PreFlightCase> {};

TEST_P(PreFlightTest, SettlesWhatCannotOrNeedNotBeWritten) {
    // 0x01 is at .50 and 0x02 at .51. 0x03 is at .52 now but .62 after reboot. 0x04 is at .70 and
    // write-protected.
    SearchOutcome found;
    found.rows = {Row(0x01, {198, 18, 0, 50}, {198, 18, 0, 50}),
                  Row(0x02, {198, 18, 0, 51}, {198, 18, 0, 51}),
                  Row(0x03, {198, 18, 0, 52}, {198, 18, 0, 62}),
                  Row(0x04, {198, 18, 0, 70}, {198, 18, 0, 70}, flag::WriteProtected)};
    // This machine is lab0 at .1, which the ThisMachinesAddress case relies on.
    found.interfaces = {FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})};
    PlanSettings settings;
    settings.dryRun = GetParam().dryRun;
    settings.force = GetParam().force;
    std::vector<WriteStatus> statuses;
    for (const WriteResult& r : MakePlan(GetParam().requests, found, settings).results)
        statuses.push_back(r.status);
    EXPECT_EQ(statuses, GetParam().expected);
}

const Ipv4Address Addr50{198, 18, 0, 50}, Addr51{198, 18, 0, 51}, Addr52{198, 18, 0, 52};

INSTANTIATE_TEST_SUITE_P(
    Requests, PreFlightTest,
    ::testing::Values(PreFlightCase{"SwapOfTwoDevicesPasses",
                                    {Request(0x01, Addr51), Request(0x02, Addr50)},
                                    false,
                                    false,
                                    {WriteStatus::WouldWrite, WriteStatus::WouldWrite}},
                      PreFlightCase{
                          "AnotherDevicesAddressNowOrAfterReboot",
                          {Request(0x01, Addr52), Request(0x02, Ipv4Address{198, 18, 0, 62})},
                          false,
                          false,
                          {WriteStatus::AddressConflict, WriteStatus::AddressConflict}},
                      PreFlightCase{"ForceWritesOverAConflict",
                                    {Request(0x01, Addr52)},
                                    false,
                                    true,
                                    {WriteStatus::WouldWrite}},
                      PreFlightCase{"ThisMachinesAddress",
                                    {Request(0x01, Ipv4Address{198, 18, 0, 1})},
                                    false,
                                    false,
                                    {WriteStatus::AddressConflict}},
                      PreFlightCase{"AlreadyThere",
                                    {Request(0x01, Addr50, Gateway), Request(0x02, Addr51)},
                                    false,
                                    false,
                                    {WriteStatus::Unchanged, WriteStatus::Unchanged}},
                      PreFlightCase{"SpecialAddressRefused",
                                    {Request(0x01, Ipv4Address{224, 0, 0, 5})},
                                    false,
                                    false,
                                    {WriteStatus::Refused}},
                      PreFlightCase{"AbsentAndProtectedInADryRun",
                                    {Request(0x09, NewIp), Request(0x04, NewIp)},
                                    true,
                                    false,
                                    {WriteStatus::NotFound, WriteStatus::WriteProtected}},
                      PreFlightCase{"ProtectedRefusedInARealRun",
                                    {Request(0x04, NewIp), Request(0x01, Addr52)},
                                    false,
                                    false,
                                    {WriteStatus::WriteProtected, WriteStatus::AddressConflict}},
                      PreFlightCase{"ProtectedForcedInARealRun",
                                    {Request(0x04, NewIp)},
                                    false,
                                    true,
                                    {WriteStatus::WouldWrite}},
                      PreFlightCase{"ProtectedForcedInADryRun",
                                    {Request(0x04, NewIp)},
                                    true,
                                    true,
                                    {WriteStatus::WouldWrite}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x02 must move from .51 to .61 before 0x01 can take .51, so the plan has two steps: row 1, then
// row 0.
TEST_F(VerifiedWriteTest, AnInterruptEndsTheRunAfterTheStepItCameInAndReportsWhatWasSent) {
    // 0x01 is to take .51 once 0x02 has moved off it: two steps.
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 51}), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 61}), {198, 18, 0, 12});
    int polls = 0;
    std::vector<std::size_t> settled;
    CarryHooks hooks;
    // The stop comes after the first write has left.
    hooks.stopRequested = [&] { return ++polls > 1; };
    hooks.settled = [&](std::size_t index, const WriteResult&) { settled.push_back(index); };
    const auto results =
        Write({Request(0x01, {198, 18, 0, 51}), Request(0x02, Ipv4Address{198, 18, 0, 61})}, 2,
              true, hooks);
    // The step under way settles as NotVerified with reason Interrupted, although a verifying
    // reply for 0x02 was queued.
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[1].reason, Reason::Interrupted);
    EXPECT_EQ(results[0].status, WriteStatus::NotSent);
    EXPECT_EQ(results[0].reason, Reason::Interrupted);
    ASSERT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(ConfigsSent()[0][31], 0x02);
    // settled is called once per row in the order rows end: row 1 from the interrupted step, then
    // row 0, which was never sent.
    EXPECT_EQ(settled, (std::vector<std::size_t>{1, 0}));
}

// ---- the end state and the order of the sends ---------------------------------------------

// Three devices at .50, .51, .52 (after reboot as now); .53 is protected.
class EndStateTest : public ::testing::Test {
protected:
    // Found leaves interfaces empty, so these plans check addresses only against the other rows.
    SearchOutcome Found() const {
        SearchOutcome found;
        found.rows = {Row(0x01, Addr(50), Addr(50)), Row(0x02, Addr(51), Addr(51)),
                      Row(0x03, Addr(52), Addr(52)),
                      Row(0x04, Addr(53), Addr(53), flag::WriteProtected)};
        return found;
    }
    static Ipv4Address Addr(std::uint8_t last) { return {198, 18, 0, last}; }
};

WriteRequest To(std::uint8_t macLast, std::uint8_t last) {
    return Request(macLast, Ipv4Address{198, 18, 0, last});
}

// In a swap or rotation no target is free until the others move, so all members are placed in one
// step.
TEST_F(EndStateTest, ASwapAndARotationPassInOneStep) {
    const Plan swap = MakePlan({To(0x01, 51), To(0x02, 50)}, Found(), {});
    EXPECT_EQ(swap.results[0].status, WriteStatus::WouldWrite);
    EXPECT_EQ(swap.results[1].status, WriteStatus::WouldWrite);
    EXPECT_EQ(swap.steps, (std::vector<std::vector<std::size_t>>{{0, 1}}));

    const Plan rotation = MakePlan({To(0x01, 51), To(0x02, 52), To(0x03, 50)}, Found(), {});
    for (const WriteResult& r : rotation.results) EXPECT_EQ(r.status, WriteStatus::WouldWrite);
    EXPECT_EQ(rotation.steps, (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));
}

// .60 is held by nobody, so 0x02 moves first. 0x01 waits on it, shown both in the step order and
// in dependsOn.
TEST_F(EndStateTest, AChainMovesTheDeviceThatFreesTheAddressFirst) {
    // 0x01 takes .51 once 0x02 has moved on to the free .60.
    const Plan chain = MakePlan({To(0x01, 51), To(0x02, 60)}, Found(), {});
    EXPECT_EQ(chain.steps, (std::vector<std::vector<std::size_t>>{{1}, {0}}));
    EXPECT_EQ(chain.dependsOn[0], std::vector<std::size_t>{1});
}

// A row that names an address but no mask keeps the device's after-reboot mask (/24 here):
// the address rules are checked against that mask, so none is passed over.
struct KeptMaskCase {
    const char* name;
    std::uint8_t last;  // the address asked for, 198.18.0.last
    std::optional<Ipv4Address> gateway;
    WriteStatus expected;
    const char* problem;  // the rule broken, or empty
};

class KeptMaskTest : public EndStateTest, public ::testing::WithParamInterface<KeptMaskCase> {};

// The mask is cleared after Request set it, so the plan must fill it in from the device's saved
// mask.
TEST_P(KeptMaskTest, AnAddressWithoutAMaskIsCheckedAgainstTheMaskTheDeviceKeeps) {
    const KeptMaskCase& c = GetParam();
    WriteRequest row = Request(0x01, Addr(c.last), c.gateway);
    row.mask.reset();
    const Plan plan = MakePlan({row}, Found(), {});
    const WriteResult& result = plan.results[0];
    EXPECT_EQ(result.status, c.expected);
    // result.text carries the broken rule's message, or is empty when the address passes.
    EXPECT_EQ(result.text, c.problem);
    ASSERT_TRUE(result.target.has_value());
    // The target still carries a mask, taken from the device.
    EXPECT_EQ(result.target->mask, Mask);
}

INSTANTIATE_TEST_SUITE_P(
    KeptMasks, KeptMaskTest,
    ::testing::Values(
        KeptMaskCase{"Usable", 60, std::nullopt, WriteStatus::WouldWrite, ""},
        KeptMaskCase{"Network", 0, std::nullopt, WriteStatus::Refused,
                     "address 198.18.0.0 is the network address of mask 255.255.255.0"},
        KeptMaskCase{"Broadcast", 255, std::nullopt, WriteStatus::Refused,
                     "address 198.18.0.255 is the broadcast address of mask 255.255.255.0"},
        KeptMaskCase{"GatewayOutside", 60, Ipv4Address{198, 18, 1, 1}, WriteStatus::Refused,
                     "gateway 198.18.1.1 is outside the subnet of 198.18.0.60 with mask "
                     "255.255.255.0"}),
    [](const auto& info) { return std::string(info.param.name); });

WriteRequest WithHoledMask(WriteRequest row) {
    row.mask = Ipv4Address{255, 0, 255, 0};
    return row;
}

struct PartnerCase {
    const char* name;
    std::vector<WriteRequest> rows;
    std::vector<WriteStatus> expected;
    std::vector<Reason> reasons;
};

class PartnerTest : public EndStateTest, public ::testing::WithParamInterface<PartnerCase> {};

// ToSend() counts the rows left to send, so zero means the refusal of one member kept the whole
// swap back.
TEST_P(PartnerTest, ASwapWhosePartnerCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
    const Plan plan = MakePlan(GetParam().rows, Found(), {});
    std::vector<WriteStatus> statuses;
    std::vector<Reason> reasons;
    for (const WriteResult& r : plan.results) {
        statuses.push_back(r.status);
        reasons.push_back(r.reason);
    }
    EXPECT_EQ(statuses, GetParam().expected);
    EXPECT_EQ(reasons, GetParam().reasons);
    EXPECT_EQ(plan.ToSend(), 0u);
}

// Protected: 0x04 would stay at .53. Absent: 0x09 may still hold .50. Refused: 0x02's mask breaks
// a rule, so it stays at .51. In each case, 0x01 would land on an occupied address.
INSTANTIATE_TEST_SUITE_P(Partners, PartnerTest,
                         ::testing::Values(
                             // The protected device ignores the write and keeps .53.
                             PartnerCase{
                                 "Protected",
                                 {To(0x01, 53), To(0x04, 50)},
                                 {WriteStatus::AddressConflict, WriteStatus::AddressConflict},
                                 {Reason::HeldByPartner, Reason::HeldByPartner}},
                             // 0x09 did not answer: it may still hold the address 0x01 is to take.
                             PartnerCase{"Absent",
                                         {To(0x01, 59), To(0x09, 50)},
                                         {WriteStatus::AddressConflict, WriteStatus::NotFound},
                                         {Reason::PartnerAbsent, Reason::NoDevice}},
                             // The partner's own values break a rule, so it stays at .51.
                             PartnerCase{"Refused",
                                         {To(0x01, 51), WithHoledMask(To(0x02, 50))},
                                         {WriteStatus::AddressConflict, WriteStatus::Refused},
                                         {Reason::HeldByPartner, Reason::AddressRule}}),
                         [](const auto& info) { return std::string(info.param.name); });

// With retries 0, 0x02 gets one write and still reports .51 in its verification window. Row 0
// waits on row 1, so row 0 is never sent.
TEST_F(VerifiedWriteTest, APartnerThatFailsVerificationStopsTheRowThatWaitsForIt) {
    // 0x01 is to take .51 once 0x02 has moved to .60; 0x02 never takes its write.
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 51}), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 51}), {198, 18, 0, 12});
    const auto results =
        Write({Request(0x01, {198, 18, 0, 51}), Request(0x02, {198, 18, 0, 60})}, 0);
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].status, WriteStatus::NotSent);
    EXPECT_EQ(results[0].reason, Reason::PartnerNotVerified);
    // otherMac names the partner whose failure stopped this row.
    EXPECT_EQ(results[0].otherMac, Mac(0x02));
    ASSERT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(ConfigsSent()[0][31], 0x02);
}

TEST_F(VerifiedWriteTest, TheVerificationSearchEndsOnceEveryDeviceReportsItsValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    // The fake's clock advances as the searches listen, so the elapsed time measures both searches
    // together.
    const std::int64_t before = fake.platform.clock.NowMs();
    EXPECT_EQ(Write({Request(0x01)})[0].status, WriteStatus::Verified);
    // The pre-flight listens its whole second; the verification only until the answer.
    EXPECT_LT(fake.platform.clock.NowMs() - before, 2 * SearchListenMs);
}

// The same MAC answers on both segments, which would be ambiguous. Naming lab1 in the request
// picks one device and writes only through it.
TEST_F(InterfaceWriteTest, OneMacOnTwoSegmentsIsWrittenThroughTheNamedInterfaceOnly) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 1, 11}, 5002}, 4);
    fake.QueueDatagram(Founded(0x01, NewIp), 1000, {{198, 18, 1, 11}, 5002}, 4);
    WriteRequest row = Request(0x01);
    row.interface = "lab1";
    const auto results = Write({row});
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigInterfaces(), std::vector<std::string>{"lab1"});
}

TEST_F(VerifiedWriteTest, EveryJournalledRowGetsItsOutcomeInOneRun) {
    // The process id keeps parallel test processes from sharing a journal folder.
    const std::string folder =
        ::testing::TempDir() + "transaction-journal-" + std::to_string(::getpid());
    const std::string path = folder + "/journal.jsonl";
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    // The arguments are tool, command and run id. The run id is checked on every entry below.
    journal::RunJournal log(path, "cli", "apply", "run1");
    CarryHooks hooks;
    hooks.journal = &log;
    // Device 2 is silent after the pre-flight, so with retries 0 its row ends NotVerified while
    // device 1 verifies.
    const auto results = Write({Request(0x01), Request(0x02, {198, 18, 0, 61})}, 0, true, hooks);
    // PairEntries joins each write entry with its outcome. The records follow the results' order,
    // so records[i] belongs to request i.
    const auto records = journal::PairEntries(journal::Journal(path).Read().entries);
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].write.id, results[i].journalId);
        EXPECT_EQ(records[i].write.runId, "run1");
        ASSERT_TRUE(records[i].outcome);
    }
    EXPECT_EQ(records[0].outcome->outcome, journal::Outcome::Verified);
    EXPECT_EQ(records[1].outcome->outcome, journal::Outcome::NotVerified);
    std::filesystem::remove_all(folder);
}

// Another run journals a write to the device after this run looked at it (its pre-flight, or an
// undo's reading of the journal): the row is refused under the journal's lock, nothing is sent,
// and the other rows go ahead.
TEST_F(VerifiedWriteTest, ADeviceWrittenByAnotherRunSinceThePlanIsNotSent) {
    const std::string folder =
        ::testing::TempDir() + "transaction-race-" + std::to_string(::getpid());
    const std::string path = folder + "/journal.jsonl";
    journal::Journal shared(path);
    const journal::JournalMark before = shared.Mark();
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 61}), {198, 18, 0, 12});
    // The other run, on another host sharing the journal, writes device 1 meanwhile.
    journal::WriteEntry other;
    other.tool = "cli";
    other.command = "set";
    other.mac = Mac(0x01);
    // The id of the other run's entry, reported later as the reason text.
    const std::string otherId = shared.AppendWrite(other);

    journal::RunJournal log(path, "cli", "apply", "run2");
    // From here Begin checks the entries appended after the mark for writes to the same device.
    log.WatchSince(before);
    CarryHooks hooks;
    hooks.journal = &log;
    const auto results = Write({Request(0x01), Request(0x02, {198, 18, 0, 61})}, 0, true, hooks);
    EXPECT_EQ(results[0].status, WriteStatus::Refused);
    EXPECT_EQ(results[0].reason, Reason::WrittenMeanwhile);
    // The refusal names the other run's entry, and no entry of its own is written for the refused
    // row.
    EXPECT_EQ(results[0].text, otherId);
    EXPECT_TRUE(results[0].journalId.empty());
    EXPECT_EQ(results[1].status, WriteStatus::Verified);
    ASSERT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(ConfigsSent()[0][31], 0x02);
    // The run's own entry for device 2 is no other run's: a later step may write it again.
    journal::PlannedSend next;
    // A later Begin for device 2, whose entry this run wrote itself. It must get an id and no
    // writtenSinceBy, or a second step on the same device would refuse itself.
    const Bytes device2 = Founded(0x02, OldIp);
    std::copy(device2.begin(), device2.end(), next.device.begin());
    next.request = next.device;
    const auto again = log.Begin({next});
    EXPECT_FALSE(again[0].id.empty());
    EXPECT_TRUE(again[0].writtenSinceBy.empty());
    std::filesystem::remove_all(folder);
}

// A stop ends the run between steps: the step under way is journalled with its outcomes, and
// the rows of the steps after it are never entered.
TEST_F(VerifiedWriteTest, AStopBetweenStepsLeavesNoEntryWithoutItsOutcome) {
    const std::string folder =
        ::testing::TempDir() + "transaction-stop-" + std::to_string(::getpid());
    const std::string path = folder + "/journal.jsonl";
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, {198, 18, 0, 51}), {198, 18, 0, 12});
    journal::RunJournal log(path, "cli", "apply", "run3");
    int polls = 0;
    CarryHooks hooks;
    hooks.journal = &log;
    hooks.stopRequested = [&] { return ++polls > 1; };
    const auto results =
        Write({Request(0x01, {198, 18, 0, 51}), Request(0x02, Ipv4Address{198, 18, 0, 61})}, 2,
              true, hooks);
    EXPECT_EQ(ConfigsSent().size(), 1u);
    const auto records = journal::PairEntries(journal::Journal(path).Read().entries);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].outcome);
    EXPECT_EQ(records[0].write.id, results[1].journalId);
    // The one record is row 1's, closed as NotVerified, so no entry is left without an outcome.
    EXPECT_EQ(records[0].outcome->outcome, journal::Outcome::NotVerified);
    EXPECT_EQ(results[0].reason, Reason::Interrupted);
    EXPECT_TRUE(results[0].journalId.empty());
    std::filesystem::remove_all(folder);
}

// ---- a journal that records as it goes ------------------------------------------------------

// A run journal that notes the order of its appends and, once `full`, cannot take outcomes: a
// filesystem that filled up after the write entries went in.
class RecordingJournal : public journal::RunJournal {
public:
    // Passes a fixed tool, command and run id to the base class.
    explicit RecordingJournal(const std::string& path) : RunJournal(path, "cli", "apply", "r") {}
    // Logs each Begin as "begin" followed by the last MAC byte of each request, for example "begin
    // 2" for device 0x02, then appends through the base class.
    std::vector<journal::Begun> Begin(const std::vector<journal::PlannedSend>& sends) override {
        std::string event = "begin";
        for (const auto& send : sends) event += " " + std::to_string(send.request[31]);
        events.push_back(event);
        return RunJournal::Begin(sends);
    }
    // The event is logged before the throw, so a failed Finish still shows up in events. When
    // full, no outcomes reach the file.
    void Finish(const std::vector<journal::OutcomeEntry>& outcomes) override {
        events.push_back("finish " + std::to_string(outcomes.size()));
        if (full) throw journal::JournalError(Path(), "No space left on device");
        RunJournal::Finish(outcomes);
    }
    bool full = false;
    std::vector<std::string> events;
};

class StepJournalTest : public VerifiedWriteTest {
protected:
    // The journal lives in a per-process folder, removed again in TearDown.
    void SetUp() override {
        folder_ = ::testing::TempDir() + "transaction-steps-" + std::to_string(::getpid());
        log_.emplace(folder_ + "/journal.jsonl");
        // 0x01 is to take .51 once 0x02 has moved off it to .60: two steps, both verified.
        ReplyInNextSearch(Founded(0x01, OldIp));
        ReplyInNextSearch(Founded(0x02, {198, 18, 0, 51}), {198, 18, 0, 12});
        EndOfSearch();
        // 0x02 reports .60 and then 0x01 reports .51, queued one after the other with no
        // EndOfSearch between. Both rows are expected to verify across the two steps.
        ReplyInNextSearch(Founded(0x02, {198, 18, 0, 60}), {198, 18, 0, 12});
        ReplyInNextSearch(Founded(0x01, {198, 18, 0, 51}));
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::vector<WriteResult> Run() {
        CarryHooks hooks;
        // The hook gets a raw pointer into the optional, so log_ must outlive the run; it is a
        // member for that reason.
        hooks.journal = &*log_;
        hooks.settled = [&](std::size_t row, const WriteResult& r) { faceGot.push_back({row, r}); };
        return Write({Request(0x01, {198, 18, 0, 51}), Request(0x02, {198, 18, 0, 60})}, 0, true,
                     hooks);
    }
    std::string folder_;
    std::optional<RecordingJournal> log_;
    std::vector<std::pair<std::size_t, WriteResult>> faceGot;  // what the face was handed
};

// Each step's outcomes go in (one append) before the next step's entries: a kill loses at most
// the step in flight.
TEST_F(StepJournalTest, EachStepsOutcomesAreAppendedAsTheStepSettles) {
    const auto results = Run();
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[1].status, WriteStatus::Verified);
    EXPECT_EQ(log_->events,
              (std::vector<std::string>{"begin 2", "finish 1", "begin 1", "finish 1"}));
    const auto records = journal::PairEntries(journal::Journal(log_->Path()).Read().entries);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        ASSERT_TRUE(r.outcome);
        EXPECT_EQ(r.outcome->outcome, journal::Outcome::Verified);
    }
}

// The journal takes the entries but not the outcomes: the face is handed the row with the
// warning, and nothing more is sent.
TEST_F(StepJournalTest, AnOutcomeTheJournalCannotTakeEndsTheRun) {
    log_->full = true;
    const auto results = Run();
    ASSERT_EQ(faceGot.size(), 2u);
    // Row 1 is settled first, still Verified, with the journal error in journalWarning rather than
    // as a failure.
    EXPECT_EQ(faceGot[0].first, 1u);
    EXPECT_EQ(faceGot[0].second.status, WriteStatus::Verified);
    EXPECT_NE(faceGot[0].second.journalWarning.find("No space left"), std::string::npos);
    EXPECT_EQ(faceGot[1].first, 0u);
    EXPECT_EQ(faceGot[1].second.status, WriteStatus::NotSent);
    EXPECT_EQ(faceGot[1].second.reason, Reason::JournalFailed);
    EXPECT_NE(faceGot[1].second.text.find("No space left"), std::string::npos);
    EXPECT_EQ(results[0].status, WriteStatus::NotSent);  // exit 3 by the command line's table
    // There is no second begin: once the outcome could not be journalled, the next step is never
    // entered.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"begin 2", "finish 1"}));
    ASSERT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(ConfigsSent()[0][31], 0x02);
}

// ---- two runs, one address ----------------------------------------------------------------

struct OtherRunCase {
    const char* name;
    std::uint8_t otherMac;
    Ipv4Address otherIp;
    bool otherSentNothing;
    bool refused;
};

class OtherRunTest : public VerifiedWriteTest,
                     public ::testing::WithParamInterface<OtherRunCase> {};

// Another run, from this host or another sharing the journal, asked for an address after this
// run looked: this run's row for that address is refused under the journal's lock.
TEST_P(OtherRunTest, AnAddressAnotherRunAskedForMeanwhileIsNotSent) {
    const std::string folder =
        ::testing::TempDir() + "transaction-address-" + std::to_string(::getpid());
    const std::string path = folder + "/journal.jsonl";
    const Ipv4Address wanted{198, 18, 0, 61};
    journal::Journal shared(path);
    const journal::JournalMark before = shared.Mark();
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x02, wanted), {198, 18, 0, 12});
    journal::WriteEntry other;
    other.tool = "cli";
    other.command = "set";
    other.mac = Mac(GetParam().otherMac);
    other.requested.ip = GetParam().otherIp;
    const std::string otherId = shared.AppendWrite(other);
    if (GetParam().otherSentNothing)
        shared.AppendOutcome({otherId, {}, journal::Outcome::NotSent, std::nullopt, {}});

    // No run id is given here, unlike the other journal tests.
    journal::RunJournal log(path, "cli", "set");
    log.WatchSince(before);
    CarryHooks hooks;
    hooks.journal = &log;
    const auto results = Write({Request(0x02, wanted)}, 0, true, hooks);
    if (GetParam().refused) {
        EXPECT_EQ(results[0].status, WriteStatus::Refused);
        EXPECT_EQ(results[0].reason, Reason::WrittenMeanwhile);
        EXPECT_EQ(results[0].text, otherId);
        EXPECT_TRUE(ConfigsSent().empty());
    } else {
        EXPECT_EQ(results[0].status, WriteStatus::Verified);
        EXPECT_EQ(ConfigsSent().size(), 1u);
    }
    std::filesystem::remove_all(folder);
}

// A different device asking for the same .61 refuses the row, and asking for .62 does not. An
// entry closed as NotSent does not refuse it either.
INSTANTIATE_TEST_SUITE_P(
    Runs, OtherRunTest,
    ::testing::Values(
        OtherRunCase{"SameAddressForAnotherDevice", 0x03, {198, 18, 0, 61}, false, true},
        OtherRunCase{"AnotherAddress", 0x03, {198, 18, 0, 62}, false, false},
        OtherRunCase{"SameAddressButNothingSent", 0x03, {198, 18, 0, 61}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a swap or rotation is all or nothing ---------------------------------------------------

// The rotation 0x01 .50 -> .51, 0x02 .51 -> .52, 0x03 .52 -> .50, in which 0x02 ignores its
// write.
struct RotationCase {
    // firstTakesWriteBack says whether 0x01 accepts being written back to .50. The other fields
    // are the expected reason and sharing lists for rows 0 and 1, and the journal outcome of
    // 0x01's write back.
    const char* name;
    bool firstTakesWriteBack;
    Reason firstReason;
    std::vector<MacAddress> firstShares;
    std::vector<MacAddress> secondShares;
    journal::Outcome firstWriteBack;
};

class RotationTest : public VerifiedWriteTest, public ::testing::WithParamInterface<RotationCase> {
protected:
    static Ipv4Address At(std::uint8_t last) { return {198, 18, 0, last}; }
    // Reads the saved address a sent Config asks for, through the same journal::SavedParameters
    // the journal uses.
    static Ipv4Address SavedIpOf(const Bytes& datagram) {
        ConfigDatagram record{};
        std::copy(datagram.begin(), datagram.end(), record.begin());
        return journal::SavedParameters(record).ip;
    }
};

TEST_P(RotationTest, AMemberThatIgnoresItsWriteHasTheOthersWrittenBack) {
    const std::string folder =
        ::testing::TempDir() + "transaction-rotation-" + std::to_string(::getpid());
    const std::string path = folder + "/journal.jsonl";
    // Device k starts at .49+k and answers from .10+k: 0x01 at .50, 0x02 at .51, 0x03 at .52.
    for (std::uint8_t k = 1; k <= 3; ++k)
        ReplyInNextSearch(Founded(k, At(49 + k)), {198, 18, 0, static_cast<std::uint8_t>(10 + k)});
    EndOfSearch();
    // In the verification window 0x01 and 0x03 have moved, while 0x02 still reports .51.
    ReplyInNextSearch(Founded(0x01, At(51)));
    ReplyInNextSearch(Founded(0x02, At(51)), {198, 18, 0, 12});  // ignored
    ReplyInNextSearch(Founded(0x03, At(50)), {198, 18, 0, 13});
    EndOfSearch();
    // The write-back window: 0x03 is back at .52, and 0x01 is at .50 or still at .51 depending on
    // the case.
    ReplyInNextSearch(Founded(0x01, GetParam().firstTakesWriteBack ? At(50) : At(51)));
    ReplyInNextSearch(Founded(0x03, At(52)), {198, 18, 0, 13});
    journal::RunJournal log(path, "cli", "apply", "rot");
    CarryHooks hooks;
    hooks.journal = &log;
    // With retries 0 each member is written once, so the failed rotation is handled by writing
    // back rather than by retrying.
    const auto results = Write({To(0x01, 51), To(0x02, 52), To(0x03, 50)}, 0, true, hooks);

    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].reason, GetParam().firstReason);
    EXPECT_EQ(results[0].otherMac, Mac(0x02));
    EXPECT_EQ(results[0].sharesAddressWith, GetParam().firstShares);
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[1].reason, Reason::StillReports);
    EXPECT_EQ(results[1].sharesAddressWith, GetParam().secondShares);
    EXPECT_EQ(results[2].reason, Reason::RolledBack);
    EXPECT_TRUE(results[2].sharesAddressWith.empty());

    // Three writes, then the two that verified are written back to what they held.
    const auto configs = ConfigsSent();
    // Five Configs: the three rotation writes, then write backs for 0x01 and 0x03. 0x02 is not
    // written back, since it never moved.
    ASSERT_EQ(configs.size(), 5u);
    EXPECT_EQ(configs[3][31], 0x01);
    EXPECT_EQ(SavedIpOf(configs[3]), At(50));
    EXPECT_EQ(configs[4][31], 0x03);
    EXPECT_EQ(SavedIpOf(configs[4]), At(52));

    // Each write back is journalled as the undo of its row's entry, and every entry has its
    // outcome.
    const auto records = journal::PairEntries(journal::Journal(path).Read().entries);
    ASSERT_EQ(records.size(), 5u);
    for (const auto& r : records) ASSERT_TRUE(r.outcome) << r.write.id;
    EXPECT_EQ(records[0].outcome->outcome, journal::Outcome::Verified);
    EXPECT_EQ(records[1].outcome->outcome, journal::Outcome::NotVerified);
    // A write back's entry points through undoes at the entry of the row it reverses.
    EXPECT_EQ(records[3].write.undoes, results[0].journalId);
    EXPECT_EQ(records[3].write.requested.ip, At(50));
    EXPECT_EQ(records[3].outcome->outcome, GetParam().firstWriteBack);
    EXPECT_EQ(records[4].write.undoes, results[2].journalId);
    EXPECT_EQ(records[4].outcome->outcome, journal::Outcome::Verified);
    // The rolled-back row's text is the id of its write-back entry.
    EXPECT_EQ(results[2].text, records[4].write.id);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, RotationTest,
    ::testing::Values(
        RotationCase{"WrittenBack", true, Reason::RolledBack, {}, {}, journal::Outcome::Verified},
        // 0x01 ignores its write back too: it ends on .51 with 0x02, and both
        // results say so.
        RotationCase{"WriteBackIgnored",
                     false,
                     Reason::RollbackNotVerified,
                     {Mac(0x02)},
                     {Mac(0x01)},
                     journal::Outcome::NotVerified}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop that comes while a rotation's writes go out waits for the rotation to finish; the
// step after it is not sent.
TEST_F(VerifiedWriteTest, AStopDuringARotationLetsItFinishAndEndsTheRunAfterIt) {
    const auto at = [](std::uint8_t last) { return Ipv4Address{198, 18, 0, last}; };
    // Five devices at .50 to .54, answering from .11 to .15.
    for (std::uint8_t k = 1; k <= 5; ++k)
        ReplyInNextSearch(Founded(k, at(49 + k)), {198, 18, 0, static_cast<std::uint8_t>(10 + k)});
    EndOfSearch();
    // Only the four first-step members answer the verification, each with its new address.
    ReplyInNextSearch(Founded(0x01, at(51)));
    ReplyInNextSearch(Founded(0x02, at(52)), {198, 18, 0, 12});
    ReplyInNextSearch(Founded(0x03, at(50)), {198, 18, 0, 13});
    ReplyInNextSearch(Founded(0x04, at(60)), {198, 18, 0, 14});
    CarryHooks hooks;
    // Turns true once the first Config is sent, so the stop arrives while the rotation's writes
    // are still going out.
    hooks.stopRequested = [&] { return !ConfigsSent().empty(); };
    // Beside the rotation 0x04 moves to .60, and 0x05 is to take .53 after it: a second step.
    const auto results = Write(
        {To(0x01, 51), To(0x02, 52), To(0x03, 50), To(0x04, 60), To(0x05, 53)}, 2, true, hooks);
    // The rotation and 0x04's move share the first step and all finish. 0x05, which needs .53
    // freed by 0x04, is never sent.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(results[i].status, WriteStatus::Verified) << i;
    EXPECT_EQ(results[4].status, WriteStatus::NotSent);
    EXPECT_EQ(results[4].reason, Reason::Interrupted);
    EXPECT_EQ(ConfigsSent().size(), 4u);
}

// ---- a large site --------------------------------------------------------------------------

TEST_F(VerifiedWriteTest, ASiteOfThreeThousandDevicesIsWrittenOnceEach) {
    constexpr std::size_t N = 3000;
    const auto device = [](std::size_t k, std::uint8_t third) {
        const MacAddress mac{0x02,
                             0x00,
                             0x5E,
                             0x10,
                             static_cast<std::uint8_t>(k >> 8),
                             static_cast<std::uint8_t>(k & 0xFF)};
        const std::string ip =
            "198.18." + std::to_string(third + k / 250) + "." + std::to_string(1 + k % 250);
        return std::pair(mac, testing::Founded()
                                  .Mac(mac)
                                  .CurrentIp(ip)
                                  .SavedIp(ip)
                                  .SavedMask("255.255.0.0")
                                  .SavedGateway("198.18.0.1")
                                  .Datagram());
    };
    std::vector<WriteRequest> rows;
    // The pre-flight replies use third 1, so each device reports 198.18.1.x to 198.18.12.x.
    for (std::size_t k = 0; k < N; ++k) fake.QueueDatagram(device(k, 1).second);
    for (std::size_t k = 0; k < N; ++k) {
        const auto [mac, reply] = device(k, 100);
        // Only the first verification reply is delayed, so all 3000 arrive together in the search
        // after the pre-flight.
        fake.QueueDatagram(reply, k == 0 ? 1010 : 0);
        WriteRequest row;
        row.mac = mac;
        // The requested address is read back from the verification reply's saved parameters, so
        // each row asks for exactly what its device later reports.
        row.ip = journal::SavedParameters([&] {
                     ConfigDatagram r{};
                     std::copy(reply.begin(), reply.end(), r.begin());
                     return r;
                 }())
                     .ip;
        rows.push_back(row);
    }
    const auto results = Write(rows, 2);
    std::map<std::uint16_t, int> writes;
    // Bytes 30 and 31 of a Config hold bytes 4 and 5 of the MAC, which rebuild k. Counting per key
    // shows each device got exactly one write.
    for (const Bytes& config : ConfigsSent()) ++writes[config[30] << 8 | config[31]];
    ASSERT_EQ(writes.size(), N);
    for (const auto& [device, count] : writes) EXPECT_EQ(count, 1) << device;
    for (std::size_t k = 0; k < N; ++k) {
        EXPECT_EQ(results[k].status, WriteStatus::Verified) << k;
        EXPECT_EQ(results[k].writes, 1) << k;
    }
}

}  // namespace
}  // namespace kelvaro::write
