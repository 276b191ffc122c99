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

DeviceRow DeviceAt(std::uint8_t last) {
    DeviceRow row;
    const auto reply = testing::Founded()
                           .Mac(Device)
                           .SavedIp("198.18.0." + std::to_string(last))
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

}  // namespace
}  // namespace kelvaro::write
