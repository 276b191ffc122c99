#pragma once

// Which journalled writes an undo takes: one entry by its id, the last undoable write, or every
// write of a run; and what to say when there is nothing to take.

#include <string>
#include <vector>

#include "JournalEntry.h"

namespace kelvaro::write {

enum class UndoPick {
    Entry,  // `id` is an entry's id (whole, or its first ShortIdLength characters or more)
    Last,   // the newest undoable write
    Run,    // `id` is a run id
};

struct UndoSelection {
    enum class Found {
        Chosen,         // `chosen` holds the entries to undo
        NoSuch,         // the journal holds no such write
        NamesARun,      // the id given as an entry is a run's id: undo --run takes it
        AlreadyUndone,  // a run: every entry of it that may have reached its device is
                        // undone by a later undo that may have reached it (`undoneBy`: the
                        // first such undo's run, or its entry's id)
    };
    Found found = Found::NoSuch;
    std::vector<const journal::JournalRecord*> chosen;  // point into the records
    std::string undoneBy;  // the undo's run id, or its entry's id for a single write
};

UndoSelection SelectUndo(const std::vector<journal::JournalRecord>& records, UndoPick pick,
                         const std::string& id);

}  // namespace kelvaro::write
