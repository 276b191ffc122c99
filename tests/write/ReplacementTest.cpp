// A replacement: which of the old device's stored values win (the journal, a snapshot, the
// command line; the newest), what refuses it before anything is sent, and the run refusing it
// while the old device still answers, on the fake platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "Replacement.h"

namespace kelvaro::write {
namespace {

using journal::IpParameters;
using journal::JournalRecord;
using journal::Outcome;
using testing::FakePlatform;

// The fixed first five bytes leave devices told apart by the last byte. Old and New below are
// devices 1 and 2.
MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }
Ipv4Address Address(std::uint8_t last) { return {198, 18, 0, last}; }
const Ipv4Address Mask{255, 255, 255, 0};
const MacAddress Old = Mac(1);
const MacAddress New = Mac(2);

// Parameters with address and gateway given by last byte, the /24 mask, and flags defaulting to
// none.
IpParameters Values(std::uint8_t ip, std::uint8_t gateway, std::uint8_t flags = 0) {
    return {Address(ip), Mask, Address(gateway), flags};
}

// A journal record whose write and outcome entries share id and time. readBack is what the outcome
// reports the device held, empty when nothing was read back.
JournalRecord Write(const std::string& id, const MacAddress& mac, Outcome outcome,
                    const std::string& time, IpParameters requested,
                    std::optional<IpParameters> readBack) {
    JournalRecord r;
    r.write.id = id;
    r.write.mac = mac;
    r.write.time = time;
    r.write.requested = requested;
    r.outcome = journal::OutcomeEntry{id, time, outcome, readBack, {}};
    return r;
}

// Only verified writes of the old device count. a3 (NotVerified) and a4 (NotSent) are newer but
// ignored, and b1 belongs to New, so a2 wins. Its values are the read-back (.12 with Dhcp), not
// the requested .11.
TEST(ReplacementTest, TheOldDevicesLastVerifiedWriteIsTheOneThatCounts) {
    const std::vector<JournalRecord> records = {
        Write("a1", Old, Outcome::Verified, "2026-12-01T10:00:00.000Z", Values(10, 1),
              Values(10, 1)),
        // Read back differs from what was asked: what the device reported is what it held.
        Write("a2", Old, Outcome::Verified, "2026-12-02T10:00:00.000Z", Values(11, 1),
              Values(12, 1, flag::Dhcp)),
        Write("a3", Old, Outcome::NotVerified, "2026-12-03T10:00:00.000Z", Values(13, 1),
              Values(11, 1)),
        Write("a4", Old, Outcome::NotSent, "2026-12-04T10:00:00.000Z", Values(14, 1), {}),
        Write("b1", New, Outcome::Verified, "2026-12-05T10:00:00.000Z", Values(15, 1),
              Values(15, 1)),
    };
    // The result also carries its label, the Journal source, and the entry's parsed time in
    // milliseconds.
    const auto found = LastVerifiedWrite(records, Old);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->label, "a2");
    EXPECT_EQ(found->source, ValueSource::Journal);
    EXPECT_EQ(found->values, Values(12, 1, flag::Dhcp));
    EXPECT_EQ(found->timeMs, *journal::ParseUtcTime("2026-12-02T10:00:00.000Z"));
    // A MAC with no journal entries gives no candidate.
    EXPECT_FALSE(LastVerifiedWrite(records, Mac(9)));
}

// A stored candidate: address by last byte, gateway .1, AutoIp on, with its source, time in
// milliseconds and label.
ValueCandidate Stored(ValueSource source, std::int64_t timeMs, std::uint8_t ip, const char* label) {
    return {source, timeMs, Values(ip, 1, flag::AutoIp), label};
}

struct ChoiceCase {
    const char* name;
    MacAddress replacement;
    std::vector<ValueCandidate> stored;
    GivenValues given;
    // Expected:
    ReplaceProblem problem;
    std::string fromLabel;  // empty: none
    IpParameters values;
    // The names of the values taken from the command line, in the order ChooseReplaceValues
    // reports them.
    std::vector<std::string> typed;
};

class ReplaceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ReplaceChoiceTest, TheNewestValuesWinAndTypedOnesGoOverThem) {
    const ChoiceCase& c = GetParam();
    // Arguments are the old device, the replacement, the stored candidates and the typed values.
    const ReplaceValues chosen = ChooseReplaceValues(Old, c.replacement, c.stored, c.given);
    EXPECT_EQ(chosen.problem, c.problem);
    // When a problem is reported, nothing else about the choice is checked.
    if (c.problem != ReplaceProblem::None) return;
    // from is empty when nothing stored was used, and compared to the empty label.
    EXPECT_EQ(chosen.from ? chosen.from->label : std::string(), c.fromLabel);
    EXPECT_EQ(chosen.values, c.values);
    EXPECT_EQ(chosen.typed, c.typed);

    // The row the run carries: the new device, the chosen values, and the old device named.
    const WriteRequest row = ReplaceRow(Old, c.replacement, chosen);
    EXPECT_EQ(row.mac, c.replacement);
    EXPECT_EQ(row.ip, c.values.ip);
    EXPECT_EQ(row.mask, c.values.mask);
    // The old device is named by its MAC address as six dash-separated uppercase hex bytes.
    EXPECT_EQ(row.replaces, "00-1A-2B-3C-4D-01");
    // Only switches the row changes carry an on value: switches.on is the chosen flags masked by
    // switches.change.
    EXPECT_EQ(row.switches.on, c.values.flags & row.switches.change);
}

// Typed values: an address and a gateway by last byte if given, the /24 mask if mask is true, and
// a switch change.
GivenValues Typed(std::optional<std::uint8_t> ip, bool mask, std::optional<std::uint8_t> gateway,
                  SwitchChange switches = {}) {
    GivenValues g;
    if (ip) g.ip = Address(*ip);
    if (mask) g.mask = Mask;
    if (gateway) g.gateway = Address(*gateway);
    g.switches = switches;
    return g;
}

const auto J = ValueSource::Journal;
const auto S = ValueSource::Snapshot;

// The newest candidate wins whatever its place in the list: snapshot 3000 beats 2000, 1500 and
// journal 1000. At equal times, the journal entry, listed first, wins. Typed values replace stored
// ones one by one. In TypedAddressOverStored, the switch change turns AutoIp off and Dhcp on,
// giving flags Dhcp, and the gateway still comes from the snapshot. With nothing stored, a typed
// address without a mask is NoValues. Naming the old device as its own replacement is SameDevice,
// even with values stored.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReplaceChoiceTest,
    ::testing::Values(
        ChoiceCase{"JournalNewerThanSnapshot",
                   New,
                   {Stored(J, 2000, 20, "entry"), Stored(S, 1000, 30, "site")},
                   {},
                   ReplaceProblem::None,
                   "entry",
                   Values(20, 1, flag::AutoIp),
                   {}},
        ChoiceCase{"SnapshotNewerThanJournal",
                   New,
                   {Stored(J, 1000, 20, "entry"), Stored(S, 1500, 30, "old"),
                    Stored(S, 3000, 31, "newest"), Stored(S, 2000, 32, "middle")},
                   {},
                   ReplaceProblem::None,
                   "newest",
                   Values(31, 1, flag::AutoIp),
                   {}},
        ChoiceCase{"EquallyNewTheJournalFirst",
                   New,
                   {Stored(J, 1000, 20, "entry"), Stored(S, 1000, 30, "site")},
                   {},
                   ReplaceProblem::None,
                   "entry",
                   Values(20, 1, flag::AutoIp),
                   {}},
        ChoiceCase{"TypedAddressOverStored",
                   New,
                   {Stored(S, 1000, 30, "site")},
                   Typed(40, true, std::nullopt, {flag::AutoIp | flag::Dhcp, flag::Dhcp}),
                   ReplaceProblem::None,
                   "site",
                   {Address(40), Mask, Address(1), flag::Dhcp},
                   {"ip", "mask", "dhcp", "autoip"}},
        ChoiceCase{"TypedGatewayOnly",
                   New,
                   {Stored(J, 1000, 20, "entry")},
                   Typed(std::nullopt, false, 254),
                   ReplaceProblem::None,
                   "entry",
                   {Address(20), Mask, Address(254), flag::AutoIp},
                   {"gateway"}},
        ChoiceCase{"EverythingTypedNothingStored",
                   New,
                   {},
                   Typed(50, true, 1),
                   ReplaceProblem::None,
                   "",
                   {Address(50), Mask, Address(1), 0},
                   {"ip", "mask", "gateway"}},
        ChoiceCase{"NothingStoredAndOnlyAnAddressTyped",
                   New,
                   {},
                   Typed(50, false, std::nullopt),
                   ReplaceProblem::NoValues,
                   "",
                   {},
                   {}},
        ChoiceCase{"NothingStoredNothingTyped", New, {}, {}, ReplaceProblem::NoValues, "", {}, {}},
        ChoiceCase{"OldIsNew",
                   Old,
                   {Stored(J, 1000, 20, "entry")},
                   {},
                   ReplaceProblem::SameDevice,
                   "",
                   {},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing stored and no gateway typed, the row sets no gateway and changes no switch, leaving
// the new device's own.
TEST(ReplaceRowTest, WithNothingStoredTheNewDeviceKeepsItsGatewayAndSwitches) {
    const ReplaceValues chosen = ChooseReplaceValues(Old, New, {}, Typed(50, true, std::nullopt));
    const WriteRequest row = ReplaceRow(Old, New, chosen);
    EXPECT_FALSE(row.gateway);
    EXPECT_EQ(row.switches.change, 0);
}

// A reply for mac with the given capabilities and saved flags, a saved address by last byte, and
// the /24 mask.
std::vector<std::uint8_t> Founded(const MacAddress& mac, std::uint8_t ip, std::uint8_t flags,
                                  std::uint8_t capabilities) {
    return testing::Founded()
        .Mac(mac)
        .Capabilities(capabilities)
        .SavedFlags(flags)
        .SavedIp(FormatAddress(Address(ip)))
        .SavedMask(FormatAddress(Mask))
        .Datagram();
}

struct RunCase {
    const char* name;
    // Whether the old device's reply is queued alongside the new one's.
    bool oldAnswers;
    bool force;
    // The new device's saved flags. newCapabilities says which switches it reports it can change.
    std::uint8_t newFlags;
    std::uint8_t newCapabilities;
    // Expected:
    WriteStatus status;
    Reason reason;
    // The number of sent datagrams that begin with ConfigHeader.
    std::size_t configsSent;
};

class ReplaceRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ReplaceRunTest, RefusesWhileTheOldDeviceAnswers) {
    const RunCase& c = GetParam();
    FakePlatform fake;
    // A single Ethernet interface, on which both replies are queued.
    fake.interfaces = {{FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})}};
    fake.QueueDatagram(Founded(New, 200, c.newFlags, c.newCapabilities), 10, {Address(200), 5002},
                       3);
    // The old device's reply is queued with no delay, so it is heard in the same search as the new
    // device's reply at 10 ms.
    if (c.oldAnswers) fake.QueueDatagram(Founded(Old, 20, 0, 0), 0, {Address(20), 5002}, 3);
    // The old device had AutoIP off and nothing else on: a new device that lacks AutoIP is
    // still fit, as long as that switch would not change.
    const ReplaceValues chosen = ChooseReplaceValues(Old, New, {Stored(J, 1000, 20, "entry")}, {});
    ReplaceValues values = chosen;
    // With flags cleared, every switch the row changes is asked off, per switches.on = flags &
    // change.
    values.values.flags = 0;
    // The request holds the old MAC apart from the row, which lets the run look for the old device
    // among the replies.
    ReplaceRows request(Old, ReplaceRow(Old, New, values), fake.platform);
    RunSettings settings;
    settings.command = "replace";
    settings.listenMs = 1000;
    // With verify and journal off, the only datagrams expected after the search are config writes.
    settings.verify = false;
    settings.journal = false;
    settings.force = c.force;
    RunView view;
    const RunOutcome outcome = write::Run(fake.platform, settings, request, view);

    ASSERT_EQ(outcome.results.size(), 1u);
    EXPECT_EQ(outcome.results[0].status, c.status);
    EXPECT_EQ(outcome.results[0].reason, c.reason);
    // A StillAnswers refusal names the old device that answered.
    if (c.reason == Reason::StillAnswers) EXPECT_EQ(outcome.results[0].otherMac, Old);
    std::size_t configs = 0;
    for (const auto& s : fake.sent)
        configs += std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin());
    EXPECT_EQ(configs, c.configsSent);
}

// With the old device absent, the row is Written with reason NotChecked and one config sent. While
// the old device answers, the row is refused even with force. A write-protected new device that
// reports the capability is refused as WriteProtected before anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReplaceRunTest,
    ::testing::Values(
        RunCase{"OldAbsent", false, false, 0, 0, WriteStatus::Written, Reason::NotChecked, 1},
        RunCase{"OldAnswers", true, false, 0, 0, WriteStatus::Refused, Reason::StillAnswers, 0},
        RunCase{"OldAnswersEvenForced", true, true, 0, 0, WriteStatus::Refused,
                Reason::StillAnswers, 0},
        // The new device has DHCP on but no such switch listed: turning it off
        // would change it, and it cannot.
        RunCase{"ASwitchTheNewDeviceLacksWouldChange", false, false, flag::Dhcp, 0,
                WriteStatus::Refused, Reason::NoSwitch, 0},
        RunCase{"NewWriteProtected", false, false, flag::WriteProtected,
                capability::WriteProtection, WriteStatus::WriteProtected, Reason::Protected, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::write
