/*
 * SelectUndo gathers the journal records an undo would take for the given pick, then checks
 * whether a run is already undone. Found stays NoSuch when nothing is chosen. For a run, every
 * chosen record that may have reached its device must have a later undo before AlreadyUndone is
 * reported.
 */
#include "UndoSelection.h"

#include "Undo.h"

namespace kelvaro::write {

UndoSelection SelectUndo(const std::vector<journal::JournalRecord>& records, UndoPick pick,
                         const std::string& id) {
    UndoSelection selection;
    switch (pick) {
        case UndoPick::Last:
            if (const auto* record = LastUndoable(records)) selection.chosen.push_back(record);
            break;
        case UndoPick::Run:
            selection.chosen = journal::RunRecords(records, id);
            break;
        case UndoPick::Entry:
            // An id that matches no entry but names a run gives NamesARun. An empty id or an
            // unknown one leaves NoSuch.
            if (const auto* record = journal::FindRecord(records, id))
                selection.chosen.push_back(record);
            else if (!id.empty() && !journal::RunRecords(records, id).empty())
                selection.found = UndoSelection::Found::NamesARun;
            break;
    }
    if (selection.chosen.empty()) return selection;
    // The undo of a run taken twice sends nothing the second time: what it would write back
    // is there already.
    const journal::JournalRecord* firstUndo = nullptr;
    bool anyReached = false;
    // Only a run can end as AlreadyUndone. Entry and Last start false, so they always come back
    // Chosen.
    bool allUndone = pick == UndoPick::Run;
    for (const journal::JournalRecord* record : selection.chosen) {
        // NotSent records are skipped. If a run has only such records, anyReached stays false and
        // the run is Chosen.
        if (record->outcome && record->outcome->outcome == journal::Outcome::NotSent) continue;
        anyReached = true;
        const journal::JournalRecord* undo = journal::UndoneBy(records, record->write.id);
        if (undo == nullptr) {
            allUndone = false;
            break;
        }
        if (firstUndo == nullptr) firstUndo = undo;
    }
    if (anyReached && allUndone) {
        selection.found = UndoSelection::Found::AlreadyUndone;
        // This prefers the undo's run id and falls back to its entry id when the undo was written
        // outside a run.
        selection.undoneBy =
            firstUndo->write.runId.empty() ? firstUndo->write.id : firstUndo->write.runId;
        return selection;
    }
    selection.found = UndoSelection::Found::Chosen;
    return selection;
}

}  // namespace kelvaro::write
