#include <gtest/gtest.h>

#include "FoundedBuilder.h"
#include "Undo.h"
#include "WritePlan.h"

namespace kelvaro::write {
namespace {

using journal::JournalRecord;
using journal::Outcome;

const MacAddress Device{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
const Ipv4Address Mask{255, 255, 255, 0}, Gateway{198, 18, 0, 1};

journal::IpParameters At(std::uint8_t last) { return {{198, 18, 0, last}, Mask, Gateway, 0}; }

// A write of the device from .`from` to .`to`; an undo names the entry it reverses.
JournalRecord Write(std::string id, std::uint8_t from, std::uint8_t to, std::string undoes = {},
                    std::optional<Outcome> outcome = Outcome::Verified,
                    std::vector<std::string> interfaces = {"lab0"}) {
    JournalRecord r;
    r.write.id = std::move(id);
    r.write.mac = Device;
    r.write.previous = At(from);
    r.write.requested = At(to);
    r.write.undoes = std::move(undoes);
    r.write.interfaces = std::move(interfaces);
    if (outcome) r.outcome = journal::OutcomeEntry{r.write.id, {}, *outcome, std::nullopt, {}};
    return r;
}

TEST(UndoPlanTest, LastStepsBackPastWhatIsUndoneInsteadOfRedoing) {
    // set E1, set E2, undo E2 (U2): the last write to undo is now E1, then nothing.
    std::vector<JournalRecord> records = {Write("e1", 50, 60), Write("e2", 60, 70)};
    EXPECT_EQ(LastUndoable(records)->write.id, "e2");
    records.push_back(Write("u2", 70, 60, "e2"));
    EXPECT_EQ(LastUndoable(records)->write.id, "e1");
    records.push_back(Write("u1", 60, 50, "e1"));
    EXPECT_EQ(LastUndoable(records), nullptr);
}

TEST(UndoPlanTest, ALaterWriteBlocksAnUndoUnlessItWasUndoneItself) {
    std::vector<JournalRecord> records = {Write("e1", 50, 60), Write("e2", 60, 70)};
    ASSERT_NE(StandingLaterWrite(records, records[0]), nullptr);
    EXPECT_EQ(StandingLaterWrite(records, records[0])->write.id, "e2");
    UndoPlan blocked = PlanUndo(records, {&records[0]}, false);
    ASSERT_TRUE(blocked.settled[0]);
    EXPECT_EQ(blocked.settled[0]->reason, Reason::WrittenAgain);
    EXPECT_FALSE(PlanUndo(records, {&records[0]}, true).settled[0]);

    records.push_back(Write("u2", 70, 60, "e2"));
    EXPECT_EQ(StandingLaterWrite(records, records[0]), nullptr);
    // A later write that sent nothing never reached the device.
    std::vector<JournalRecord> unsent = {Write("e1", 50, 60),
                                         Write("e2", 60, 70, {}, Outcome::NotSent)};
    EXPECT_EQ(StandingLaterWrite(unsent, unsent[0]), nullptr);
}

TEST(UndoPlanTest, AnUndoWritesBackThroughTheEntrysInterfaceOnCondition) {
    journal::JournalRecord entry = Write("e1", 50, 60);
    entry.write.previous.flags = flag::Dhcp | flag::WriteProtected;
    const std::vector<JournalRecord> records = {entry, Write("e0", 40, 41, {}, Outcome::NotSent)};
    const UndoPlan plan = PlanUndo(records, {&records[0], &records[1]}, false);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.nothingSent.size(), 1u);
    const WriteRequest& row = plan.rows[0];
    EXPECT_EQ(row.interface, "lab0");
    EXPECT_EQ(row.ip, At(50).ip);
    EXPECT_EQ(row.switches, (SwitchChange{flag::Switches, flag::Dhcp}));
    EXPECT_EQ(row.expected, At(60));
    EXPECT_EQ(row.undoes, "e1");
    // An entry that went out of several interfaces names none: the device decides where.
    const std::vector<JournalRecord> wide = {
        Write("e1", 50, 60, {}, Outcome::Verified, {"a", "b"})};
    EXPECT_EQ(PlanUndo(wide, {&wide[0]}, false).rows[0].interface, "");
}

DeviceRow DeviceAt(std::uint8_t last, const MacAddress& mac = Device) {
    DeviceRow row;
    const std::string ip = "198.18.0." + std::to_string(last);
    const auto reply = testing::Founded()
                           .Mac(mac)
                           .CurrentIp(ip)
                           .SavedIp(ip)
                           .SavedMask("255.255.255.0")
                           .SavedGateway("198.18.0.1")
                           .Datagram();
    std::copy(reply.begin(), reply.end(), row.record.begin());
    row.interfaceIndex = 3;
    row.interfaceName = "lab0";
    return row;
}

TEST(UndoPlanTest, TheDevicesOwnValuesDecideTheUndoRow) {
    const std::vector<JournalRecord> records = {Write("e1", 50, 60)};
    const UndoPlan undo = PlanUndo(records, {&records[0]}, false);
    const auto statusWith = [&](std::uint8_t reported, bool force) {
        SearchOutcome found;
        found.rows = {DeviceAt(reported)};
        return MakePlan(undo.rows, found, {force, false, {}}).results[0];
    };
    // What the entry wrote: written back.
    EXPECT_EQ(statusWith(60, false).status, WriteStatus::WouldWrite);
    // What it held before: a device that ignored the write, nothing to undo.
    EXPECT_EQ(statusWith(50, false).status, WriteStatus::Unchanged);
    // Something else: changed since, refused unless forced.
    EXPECT_EQ(statusWith(77, false).reason, Reason::ChangedSince);
    EXPECT_EQ(statusWith(77, true).status, WriteStatus::WouldWrite);
}

MacAddress Numbered(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }

// An installer's session: devices 1, 2 and 3 all came at the factory address .100 and were
// assigned .101, .102 and .103.
std::vector<JournalRecord> FactorySession() {
    std::vector<JournalRecord> records;
    for (std::uint8_t k = 1; k <= 3; ++k) {
        records.push_back(Write("e" + std::to_string(k), 100, static_cast<std::uint8_t>(100 + k)));
        records.back().write.mac = Numbered(k);
    }
    return records;
}

std::vector<const JournalRecord*> All(const std::vector<JournalRecord>& records) {
    std::vector<const JournalRecord*> all;
    for (const JournalRecord& r : records) all.push_back(&r);
    return all;
}

TEST(UndoPlanTest, DevicesThatSharedTheirFactoryAddressAreSentBackToItTogether) {
    const std::vector<JournalRecord> records = FactorySession();
    const UndoPlan undo = PlanUndo(records, All(records), false);
    SearchOutcome found;
    for (std::uint8_t k = 1; k <= 3; ++k)
        found.rows.push_back(DeviceAt(static_cast<std::uint8_t>(100 + k), Numbered(k)));
    EXPECT_TRUE(CheckRows(undo.rows, false).empty());
    const Plan plan = MakePlan(undo.rows, found, {});
    ASSERT_EQ(plan.ToSend(), 3u);
    for (std::uint8_t k = 1; k <= 3; ++k) {
        const WriteResult& r = plan.results[k - 1];
        EXPECT_EQ(r.status, WriteStatus::WouldWrite) << int(k);
        std::vector<MacAddress> others;
        for (std::uint8_t o = 1; o <= 3; ++o)
            if (o != k) others.push_back(Numbered(o));
        EXPECT_EQ(r.sharesAddressWith, others) << int(k);
    }

    // The same rows as a plan of their own would put three devices on one address.
    std::vector<WriteRequest> plain = undo.rows;
    for (WriteRequest& row : plain) {
        row.expected.reset();
        row.undoes.clear();
        row.switches = {};
    }
    const auto problems = CheckRows(plain, false);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].reason, Reason::AddressTwiceInPlan);
    const Plan refused = MakePlan(plain, found, {});
    EXPECT_EQ(refused.results[0].reason, Reason::HeldAfterRun);
    EXPECT_TRUE(refused.results[0].sharesAddressWith.empty());

    // A device outside the undo that holds the address now still refuses it.
    found.rows.push_back(DeviceAt(100, Numbered(9)));
    const Plan held = MakePlan(undo.rows, found, {});
    for (const WriteResult& r : held.results) {
        EXPECT_EQ(r.status, WriteStatus::AddressConflict);
        EXPECT_TRUE(r.sharesAddressWith.empty());
    }
}

struct HostCase {
    const char* name;
    std::vector<std::string> hostInterfaces;  // the search went out of these
    std::string entryInterface;               // the entry went out of this one
    WriteStatus expected;
    std::string foundThrough;  // the interface the result says it found the device through
};

class UndoOnAnotherHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(UndoOnAnotherHostTest, FindsTheDeviceWhereItAnswersWhenTheEntrysInterfaceIsNotHere) {
    std::vector<JournalRecord> records = {
        Write("e1", 50, 60, {}, Outcome::Verified, {GetParam().entryInterface})};
    const UndoPlan undo = PlanUndo(records, {&records[0]}, false);
    SearchOutcome found;
    found.rows = {DeviceAt(60)};  // through lab0, index 3
    unsigned index = 3;
    for (const std::string& name : GetParam().hostInterfaces) {
        NetworkInterface via;
        via.name = name;
        via.index = index++;
        found.interfaces.push_back(via);
    }
    const WriteResult r = MakePlan(undo.rows, found, {}).results[0];
    EXPECT_EQ(r.status, GetParam().expected);
    EXPECT_EQ(r.interfaceNow, GetParam().foundThrough);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UndoOnAnotherHostTest,
    ::testing::Values(
        HostCase{"SameNames", {"lab0"}, "lab0", WriteStatus::WouldWrite, ""},
        // Written from a host whose interface had another name.
        HostCase{"NameUnknownHere", {"lab0"}, "rlje2", WriteStatus::WouldWrite, "lab0"},
        // This host has the named interface: the same MAC address on another
        // segment is another device.
        HostCase{
            "NamedInterfaceHereButSilent", {"lab0", "lab1"}, "lab1", WriteStatus::NotFound, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::write
