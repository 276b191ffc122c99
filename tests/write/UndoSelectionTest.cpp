// Which journalled writes an undo takes, from the journal alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UndoSelection.h"

namespace kelvaro::write {
namespace {

using journal::JournalRecord;
using journal::Outcome;
using Found = UndoSelection::Found;

// Builds one journal record for a device whose MAC address ends in `mac`, with an outcome entry
// under the same id, so that the selection can tell sent writes from unsent ones.
JournalRecord Record(const std::string& id, const std::string& run, std::uint8_t mac,
                     Outcome outcome, const std::string& undoes = {}) {
    JournalRecord r;
    r.write.id = id;
    r.write.runId = run;
    r.write.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, mac};
    r.write.undoes = undoes;
    // An entry that names an entry it reverses is journalled as an undo; every other entry counts
    // as an apply.
    r.write.command = undoes.empty() ? "apply" : "undo";
    r.outcome = journal::OutcomeEntry{id, {}, outcome, std::nullopt, {}};
    return r;
}

// A run of two writes (the second sent nothing), a single write, and an undo of the run that
// reverses its first write.
const std::vector<JournalRecord> Journal = {
    Record("aaaaaaaa00000001", "runapply00000001", 1, Outcome::Verified),
    Record("aaaaaaaa00000002", "runapply00000001", 2, Outcome::NotSent),
    Record("bbbbbbbb00000003", "", 3, Outcome::Verified),
    Record("cccccccc00000004", "runundo000000001", 1, Outcome::Verified, "aaaaaaaa00000001"),
    Record("dddddddd00000005", "runapply00000002", 4, Outcome::Verified),
    Record("dddddddd00000006", "runapply00000002", 5, Outcome::Verified),
    Record("eeeeeeee00000007", "runundo000000002", 4, Outcome::Verified, "dddddddd00000005"),
};

// One case: `pick` and `id` go to SelectUndo, and `found`, the ids in `chosen` and `undoneBy` are
// what it must give back.
struct SelectCase {
    const char* name;
    UndoPick pick;
    std::string id;
    Found found;
    std::vector<std::string> chosen;
    std::string undoneBy;
};

class UndoSelectionTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(UndoSelectionTest, TakesWhatTheIdNames) {
    const SelectCase& c = GetParam();
    // Every case selects from the same shared Journal, so adding a record there can change the
    // expected result of several cases.
    const UndoSelection selection = SelectUndo(Journal, c.pick, c.id);
    EXPECT_EQ(selection.found, c.found);
    std::vector<std::string> chosen;
    for (const JournalRecord* r : selection.chosen) chosen.push_back(r->write.id);
    // The chosen ids are compared only when the selection is Chosen; for NoSuch, NamesARun and
    // AlreadyUndone the case lists none.
    if (c.found == Found::Chosen) {
        EXPECT_EQ(chosen, c.chosen);
    }
    // Checked in every case: only the run whose one sent write (…01) was reversed by
    // runundo000000001 expects that run id; its NotSent write …02 is not needed for it to count as
    // undone.
    EXPECT_EQ(selection.undoneBy, c.undoneBy);
}

// The test names come from each case's `name`. "bbbbbbb" expects the entry whose id starts with
// it, and Last expects …06 because …05 is already reversed by …07.
INSTANTIATE_TEST_SUITE_P(
    Picks, UndoSelectionTest,
    ::testing::Values(
        SelectCase{"AnEntryById",
                   UndoPick::Entry,
                   "bbbbbbbb00000003",
                   Found::Chosen,
                   {"bbbbbbbb00000003"},
                   ""},
        SelectCase{"AnEntryByItsShortId",
                   UndoPick::Entry,
                   "bbbbbbb",
                   Found::Chosen,
                   {"bbbbbbbb00000003"},
                   ""},
        SelectCase{"AnUndoneEntryByIdIsStillChosen",
                   UndoPick::Entry,
                   "aaaaaaaa00000001",
                   Found::Chosen,
                   {"aaaaaaaa00000001"},
                   ""},
        SelectCase{
            "ARunIdGivenAsAnEntry", UndoPick::Entry, "runapply00000001", Found::NamesARun, {}, ""},
        SelectCase{"NoSuchEntry", UndoPick::Entry, "ffffffff00000000", Found::NoSuch, {}, ""},
        SelectCase{"NoSuchRun", UndoPick::Run, "runapply00000009", Found::NoSuch, {}, ""},
        SelectCase{"ARunWhoseSentWritesAreAllUndone",
                   UndoPick::Run,
                   "runapply00000001",
                   Found::AlreadyUndone,
                   {},
                   "runundo000000001"},
        SelectCase{"ARunUndonePartlyIsChosenWhole",
                   UndoPick::Run,
                   "runapply00000002",
                   Found::Chosen,
                   {"dddddddd00000005", "dddddddd00000006"},
                   ""},
        SelectCase{"TheLastUndoable", UndoPick::Last, "", Found::Chosen, {"dddddddd00000006"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::write
