#pragma once

// Undo as a plan: each chosen journal entry becomes a row that writes back what the entry's
// device held before it, through the interface the entry went out of, on condition that the
// device still reports what the entry wrote.

#include <string>
#include <vector>

#include "JournalEntry.h"
#include "Request.h"

namespace kelvaro::write {

// The write that "undo the last" means: the newest entry that may have reached its device, that
// is no undo itself, and that has not been undone already; so a second undo of the last steps
// further back instead of redoing. Null when there is none.
const journal::JournalRecord* LastUndoable(const std::vector<journal::JournalRecord>& records);

struct UndoPlan {
    std::vector<const journal::JournalRecord*> entries;  // the entry of each row
    std::vector<WriteRequest> rows;
    // Settled from the journal alone, before any search: Refused with WrittenAgain (a later
    // write that stands would be overwritten; `force` lets it through). Empty where the row
    // goes to the pre-flight.
    std::vector<std::optional<WriteResult>> settled;
    std::vector<const journal::JournalRecord*> nothingSent;  // chosen entries that sent nothing
};

UndoPlan PlanUndo(const std::vector<journal::JournalRecord>& records,
                  const std::vector<const journal::JournalRecord*>& chosen, bool force);

// The first later write to the entry's device that still stands over it: one that may have
// reached the device and is not undone by a later undo (a write and its undo, both later,
// cancel out). Null when none.
const journal::JournalRecord* StandingLaterWrite(const std::vector<journal::JournalRecord>& records,
                                                 const journal::JournalRecord& record);

}  // namespace kelvaro::write
