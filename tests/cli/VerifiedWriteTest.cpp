/*
 * Tests for the search, the pre-flight and the verified write of device settings, run on the fake
 * platform. The fixture queues device replies timed against a 1000 ms search. It then runs
 * SearchRows, passes those rows to WriteVerified, and inspects the Config datagrams the fake
 * records as sent. A derived fixture adds interfaces to check which interface a write leaves
 * through and what happens when it vanishes. A parameterised suite runs PreFlight on fixed rows,
 * where nothing can be sent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AddressRules.h"
#include "Exception.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "VerifiedWrite.h"

namespace kelvaro::cli {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

// Mask and Gateway are the same in every reply, so the IP address is the only value a write
// changes.
const Ipv4Address OldIp{198, 18, 0, 50}, NewIp{198, 18, 0, 60};
const Ipv4Address Mask{255, 255, 255, 0}, Gateway{198, 18, 0, 1};

// Each byte from 80 on holds its own offset, so that a write that loses them shows.
Bytes Founded(std::uint8_t macLast, Ipv4Address savedIp, std::uint8_t savedFlags = 0) {
    Bytes tail;
    for (std::size_t i = 80; i < DatagramSize; ++i) tail.push_back(static_cast<std::uint8_t>(i));
    // Bytes(80, tail) lays the offset-valued tail over the record after the fields set before it.
    // A Config datagram that drops or reorders those bytes then fails the whole-datagram
    // comparison.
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

MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }

class VerifiedWriteTest : public ::testing::Test {
protected:
    // Every search listens 1000 ms. A reply queued `afterMs` from the end of the previous search
    // arrives in the next one.
    void ReplyInNextSearch(Bytes reply, Ipv4Address from = {198, 18, 0, 11}) {
        // The gap is used once and then reset. Consecutive calls without EndOfSearch therefore
        // land in the same search, as when devices 1 and 2 both answer the first search in
        // TellsWhyAWriteDidNotTake.
        fake.QueueDatagram(std::move(reply), pendingGapMs_ + 10, {from, 5002});
        pendingGapMs_ = 0;
    }
    // A gap of one full search length pushes the next queued reply into the following search.
    void EndOfSearch() { pendingGapMs_ = 1000; }

    std::vector<WriteResult> Write(const std::vector<WriteRequest>& requests, int retries = 2,
                                   bool verify = true, const WriteHooks& hooks = {}) {
        // The first search uses the first queued replies, and its rows are what WriteVerified
        // writes against.
        const SearchOutcome found = SearchRows(fake.platform, 1000, {});
        WriteSettings settings;
        settings.retries = retries;
        settings.verify = verify;
        // Progress and warnings are collected so that tests can count the warnings, for example
        // the single write-protection warning.
        Narrator narrator{[this](const std::string& line) { progress.push_back(line); },
                          [this](const std::string& line) { warnings.push_back(line); }};
        return WriteVerified(fake.platform, requests, found, settings, narrator, hooks);
    }
    // The Config requests sent, in order.
    std::vector<Bytes> ConfigsSent() const {
        std::vector<Bytes> configs;
        // A Config request is recognised by its ConfigHeader prefix, and search requests are
        // skipped.
        for (const auto& s : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin()))
                configs.push_back(s.bytes);
        return configs;
    }

    FakePlatform fake;
    std::vector<std::string> progress, warnings;
    std::int64_t pendingGapMs_ = 0;
};

WriteRequest Request(std::uint8_t macLast) {
    // Only the IP address and mask are given; the gateway and the last field are left empty.
    return {Mac(macLast), NewIp, Mask, std::nullopt, std::nullopt};
}

TEST_F(VerifiedWriteTest, VerifiedAtTheFirstWriteSendsTheRecordWithTheNewValues) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    const auto results =
        Write({{Mac(0x01), NewIp, Mask, Ipv4Address{198, 18, 0, 1}, std::nullopt}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(results[0].writes, 1);
    ASSERT_EQ(ConfigsSent().size(), 1u);
    // The expected datagram is the device's own record carrying the new values, with its header
    // replaced by ConfigHeader. The tail from offset 80 must pass through unchanged.
    Bytes expected = Founded(0x01, NewIp);
    std::copy(ConfigHeader.begin(), ConfigHeader.end(), expected.begin());
    EXPECT_EQ(ConfigsSent()[0], expected);
    EXPECT_TRUE(warnings.empty());
}

// The first verification search still sees OldIp, so a second write goes out, and writes counts
// both Config sends.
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

// There are four searches: one before the writes and one after each of the 3 writes (1 plus 2
// retries). Every one of them still reports the protected flag, yet the warning is given only
// once.
TEST_F(VerifiedWriteTest, WriteProtectionWarnsSendsAndEndsNotVerifiedAfterTheRetries) {
    const std::uint8_t protectedFlags = flag::WriteProtected;
    for (int search = 0; search < 4; ++search) {
        ReplyInNextSearch(Founded(0x01, OldIp, protectedFlags));
        EndOfSearch();
    }
    const auto results = Write({Request(0x01)}, 2);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].writes, 3);
    EXPECT_EQ(results[0].detail,
              std::string("write protection still in force; ") + LiftWriteProtection);
    EXPECT_EQ(ConfigsSent().size(), 3u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WP jumper"), std::string::npos);
}

// With 0 retries each device gets one write. Device 1 then reports its old values, which the
// detail quotes, and device 2 is missing from the verification search.
TEST_F(VerifiedWriteTest, TellsWhyAWriteDidNotTake) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, OldIp));  // device 2 is silent from here on
    const auto results =
        Write({Request(0x01), {Mac(0x02), {198, 18, 0, 61}, Mask, std::nullopt, std::nullopt}}, 0);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].detail,
              "the device still reports after-reboot 198.18.0.50 mask 255.255.255.0 gateway "
              "198.18.0.1; try again with more --retries");
    EXPECT_EQ(results[1].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[1].detail.rfind("the device did not answer the verification search", 0), 0u);
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

// MAC 0x01 never answers, so it is NotFound. MAC 0x03 answers from two senders, so it is
// DuplicateMac. No Config is sent for either.
TEST_F(VerifiedWriteTest, NotFoundAndSharedMacAddressesSendNothing) {
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 13});
    ReplyInNextSearch(Founded(0x03, OldIp), {198, 18, 0, 14});
    const auto results = Write({Request(0x01), Request(0x03)});
    EXPECT_EQ(results[0].status, WriteStatus::NotFound);
    EXPECT_EQ(results[1].status, WriteStatus::DuplicateMac);
    EXPECT_EQ(results[1].detail,
              "devices at 2 addresses answer with MAC address 00-1A-2B-3C-4D-03; a write would "
              "reach them all");
    EXPECT_TRUE(ConfigsSent().empty());
}

// Both replies come from the same default sender, so they count as one device and not as a
// duplicate MAC address.
TEST_F(VerifiedWriteTest, ADeviceAnsweringTwiceIsOneDevice) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x01, OldIp));
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    EXPECT_EQ(Write({Request(0x01)})[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigsSent().size(), 1u);
}

// Without verification there is one Config and one search request, giving 2 sends in all.
TEST_F(VerifiedWriteTest, WithoutVerificationOneWriteAndNoSecondSearch) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    const auto results = Write({Request(0x01)}, 2, false);
    EXPECT_EQ(results[0].status, WriteStatus::Written);
    EXPECT_EQ(ConfigsSent().size(), 1u);
    // One search request only.
    EXPECT_EQ(fake.sent.size(), 2u);
}

// Interface index 3 is lab0. Index 0 matches no interface, so that row's name stays empty.
TEST_F(VerifiedWriteTest, SearchKeepsTheSenderAndNamesTheInterface) {
    fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
    fake.QueueDatagram(Founded(0x01, OldIp), 5, {{198, 18, 0, 11}, 5002}, 3);
    fake.QueueDatagram(Founded(0x02, OldIp), 5, {{198, 18, 0, 12}, 5002}, 0);
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    ASSERT_EQ(found.rows.size(), 2u);
    EXPECT_EQ(found.rows[0].interfaceName, "lab0");
    EXPECT_EQ(found.rows[0].sender, (Ipv4Endpoint{{198, 18, 0, 11}, 5002}));
    EXPECT_EQ(found.rows[1].interfaceName, "");
    EXPECT_EQ(found.dropped, 0u);
}

TEST_F(VerifiedWriteTest, SearchKeepsAtMostTheLimitAndCountsTheRest) {
    // ReplyLimit + 3 replies arrive. ReplyLimit rows are kept and the 3 extra replies are only
    // counted.
    for (std::size_t i = 0; i < ReplyLimit + 3; ++i) fake.QueueDatagram(Founded(0x01, OldIp));
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    EXPECT_EQ(found.rows.size(), ReplyLimit);
    EXPECT_EQ(found.dropped, 3u);
}

TEST_F(VerifiedWriteTest, PortInUseIsRaised) {
    fake.bindFails = true;
    EXPECT_THROW(SearchRows(fake.platform, 1000, {}), Exception);
    // Equal startup and cleanup counts show that a failed bind still undoes the platform startup
    // before the exception leaves SearchRows.
    EXPECT_EQ(fake.startups, fake.cleanups);
}

// ---- which interface, and what counts as sent ----------------------------------------------

class InterfaceWriteTest : public VerifiedWriteTest {
protected:
    void SetUp() override {
        // Two interfaces on different subnets, at indexes 3 and 4.
        fake.interfaces.push_back({FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})});
        fake.interfaces.push_back({FakePlatform::Ethernet("lab1", 4, {198, 18, 1, 1})});
    }
    std::vector<std::string> ConfigInterfaces() const {
        std::vector<std::string> via;
        for (const auto& sent : fake.sent)
            if (std::equal(ConfigHeader.begin(), ConfigHeader.end(), sent.bytes.begin()))
                via.push_back(sent.via);
        return via;
    }
};

TEST_F(InterfaceWriteTest, AWriteLeavesOnlyThroughTheInterfaceWhereTheDeviceAnswered) {
    // Both replies arrive on index 4, so the one Config must leave through lab1 only.
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 1, 11}, 5002}, 4);
    fake.QueueDatagram(Founded(0x01, NewIp), 1000, {{198, 18, 1, 11}, 5002}, 4);
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::Verified);
    EXPECT_EQ(ConfigInterfaces(), std::vector<std::string>{"lab1"});
    EXPECT_EQ(results[0].writes, 1);
}

TEST_F(InterfaceWriteTest, OneMacBehindTwoInterfacesIsAmbiguousAndNothingIsSent) {
    // Two devices with the same MAC address and the same factory address, one per segment.
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    // The sender address is the same, but the interface index differs; that alone makes the MAC
    // address ambiguous.
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 4);
    const auto results = Write({Request(0x01)});
    EXPECT_EQ(results[0].status, WriteStatus::DuplicateMac);
    EXPECT_EQ(results[0].detail,
              "MAC address 00-1A-2B-3C-4D-01 answers through interfaces lab0, lab1; name one "
              "with --interface");
    EXPECT_TRUE(ConfigsSent().empty());
}

TEST_F(InterfaceWriteTest, AWriteNoSendOfWhichLeftIsNotSent) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    // The only interface the device answered on goes away before the write.
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    // vanishes is set after the search but before WriteVerified, so the write finds no interface
    // to leave through. It gets 0 writes, status NotSent, and exit code 3.
    fake.interfaces[0].vanishes = true;
    WriteSettings settings;
    Narrator quiet{[](const std::string&) {}, [](const std::string&) {}};
    const auto results = WriteVerified(fake.platform, {Request(0x01)}, found, settings, quiet);
    EXPECT_EQ(results[0].status, WriteStatus::NotSent);
    EXPECT_EQ(results[0].writes, 0);
    EXPECT_EQ(results[0].detail.rfind("nothing was sent: ", 0), 0u) << results[0].detail;
    EXPECT_EQ(WriteStatusExit(results[0].status), 3);
}

TEST_F(InterfaceWriteTest, AVerificationSearchThatFailsLeavesTheWriteNotVerified) {
    fake.QueueDatagram(Founded(0x01, OldIp), 10, {{198, 18, 0, 11}, 5002}, 3);
    const SearchOutcome found = SearchRows(fake.platform, 1000, {});
    // The bind only fails after the first search, so the write goes out (writes is 1) but its
    // verification search cannot open the port.
    fake.bindFails = true;  // port 5002 taken between the write and its check
    WriteSettings settings;
    Narrator quiet{[](const std::string&) {}, [](const std::string&) {}};
    const auto results = WriteVerified(fake.platform, {Request(0x01)}, found, settings, quiet);
    EXPECT_EQ(results[0].status, WriteStatus::NotVerified);
    EXPECT_EQ(results[0].writes, 1);
    EXPECT_EQ(results[0].detail,
              "sent, but the verification search failed: UDP port 5002 is in use.");
}

// ---- the pre-flight ------------------------------------------------------------------------

DeviceRow Row(std::uint8_t macLast, Ipv4Address current, Ipv4Address afterReboot,
              std::uint8_t savedFlags = 0) {
    // The row starts from a reply whose saved IP address is afterReboot; the current IP field is
    // then overwritten, so the two can differ. The sender is .10 + macLast and the row is on
    // interface 3, which is lab0.
    DeviceRow row;
    const Bytes reply = Founded(macLast, afterReboot, savedFlags);
    std::copy(reply.begin(), reply.end(), row.record.begin());
    std::copy(current.begin(), current.end(), row.record.begin() + field::CurrentIp);
    row.interfaceIndex = 3;
    row.sender = {{198, 18, 0, static_cast<std::uint8_t>(10 + macLast)}, 5002};
    return row;
}

// name becomes the test's suffix. expected lists one status per request, in request order.
struct PreFlightCase {
    const char* name;
    std::vector<WriteRequest> requests;
    bool dryRun;
    bool force;
    std::vector<WriteStatus> expected;
};

class PreFlightTest : public ::testing::TestWithParam<PreFlightCase> {};

TEST_P(PreFlightTest, SettlesWhatCannotOrNeedNotBeWritten) {
    SearchOutcome found;
    found.rows = {Row(0x01, {198, 18, 0, 50}, {198, 18, 0, 50}),
                  Row(0x02, {198, 18, 0, 51}, {198, 18, 0, 51}),
                  Row(0x03, {198, 18, 0, 52}, {198, 18, 0, 62}),
                  Row(0x04, {198, 18, 0, 70}, {198, 18, 0, 70}, flag::WriteProtected)};
    found.interfaces = {FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})};
    WriteSettings settings;
    settings.dryRun = GetParam().dryRun;
    settings.force = GetParam().force;
    std::vector<WriteStatus> statuses;
    for (const WriteResult& r : PreFlight(GetParam().requests, found, settings))
        statuses.push_back(r.status);
    EXPECT_EQ(statuses, GetParam().expected);
}

const Ipv4Address Addr50{198, 18, 0, 50}, Addr51{198, 18, 0, 51}, Addr52{198, 18, 0, 52};

INSTANTIATE_TEST_SUITE_P(
    Requests, PreFlightTest,
    ::testing::Values(
        PreFlightCase{"SwapOfTwoDevicesPasses",
                      {{Mac(0x01), Addr51, Mask, std::nullopt, std::nullopt},
                       {Mac(0x02), Addr50, Mask, std::nullopt, std::nullopt}},
                      false,
                      false,
                      {WriteStatus::WouldWrite, WriteStatus::WouldWrite}},
        PreFlightCase{"AnotherDevicesAddressNowOrAfterReboot",
                      {{Mac(0x01), Addr52, Mask, std::nullopt, std::nullopt},
                       {Mac(0x02), Ipv4Address{198, 18, 0, 62}, Mask, std::nullopt, std::nullopt}},
                      false,
                      false,
                      {WriteStatus::AddressConflict, WriteStatus::AddressConflict}},
        PreFlightCase{"ForceWritesOverAConflict",
                      {{Mac(0x01), Addr52, Mask, std::nullopt, std::nullopt}},
                      false,
                      true,
                      {WriteStatus::WouldWrite}},
        PreFlightCase{"ThisMachinesAddress",
                      {{Mac(0x01), Ipv4Address{198, 18, 0, 1}, Mask, std::nullopt, std::nullopt}},
                      false,
                      false,
                      {WriteStatus::AddressConflict}},
        PreFlightCase{"AlreadyThere",
                      {{Mac(0x01), Addr50, Mask, Gateway, std::nullopt},
                       {Mac(0x02), Addr51, Mask, std::nullopt, std::nullopt}},
                      false,
                      false,
                      {WriteStatus::Unchanged, WriteStatus::Unchanged}},
        PreFlightCase{"SpecialAddressRefused",
                      {{Mac(0x01), Ipv4Address{224, 0, 0, 5}, Mask, std::nullopt, std::nullopt}},
                      false,
                      false,
                      {WriteStatus::Refused}},
        PreFlightCase{"AbsentAndProtectedInADryRun",
                      {{Mac(0x09), NewIp, Mask, std::nullopt, std::nullopt},
                       {Mac(0x04), NewIp, Mask, std::nullopt, std::nullopt}},
                      true,
                      false,
                      {WriteStatus::NotFound, WriteStatus::WriteProtected}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerifiedWriteTest, AnInterruptAbandonsWhatIsLeftAndReportsWhatWasSent) {
    ReplyInNextSearch(Founded(0x01, OldIp));
    ReplyInNextSearch(Founded(0x02, OldIp), {198, 18, 0, 12});
    EndOfSearch();
    ReplyInNextSearch(Founded(0x01, NewIp));
    int polls = 0;
    std::vector<std::size_t> settled;
    WriteHooks hooks;
    // The stop comes after the first write has left.
    hooks.stopRequested = [&] { return ++polls > 1; };
    hooks.settled = [&](std::size_t index, const WriteResult&) { settled.push_back(index); };
    const auto results =
        Write({Request(0x01), {Mac(0x02), {198, 18, 0, 61}, Mask, std::nullopt, std::nullopt}}, 2,
              true, hooks);
    EXPECT_EQ(results[0].status, WriteStatus::Abandoned);
    EXPECT_EQ(results[0].detail, "sent; verification abandoned (interrupted)");
    EXPECT_EQ(results[1].status, WriteStatus::Abandoned);
    EXPECT_EQ(results[1].detail, "not sent (interrupted)");
    EXPECT_EQ(ConfigsSent().size(), 1u);
    // settled fires for both requests, including the one that was never sent.
    EXPECT_EQ(settled.size(), 2u);
}

}  // namespace
}  // namespace kelvaro::cli
