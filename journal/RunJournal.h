#pragma once

// The journal of one run of writes (a set, an apply, an undo, a write from the window): every
// Config request is entered before it leaves, with the run's tool, command and run id, and its
// outcome once known. A run's entries go in with one append and one sync, and so do its
// outcomes.

#include <string>
#include <vector>

#include "Journal.h"

namespace kelvaro::journal {

// One Config request about to leave.
struct PlannedSend {
    ConfigDatagram device{};   // the device's Founded reply: what it held before
    ConfigDatagram request{};  // what is sent
    std::vector<std::string> interfaces;
    std::string undoes;  // the entry an undo reverses; empty otherwise
};

class RunJournal {
public:
    // `tool` is "cli" or "window"; `command` "set", "apply", "undo" or "window"; `runId` names
    // the run of a plan (empty for a single write).
    RunJournal(std::string path, std::string tool, std::string command, std::string runId = {});
    virtual ~RunJournal() = default;

    const std::string& RunId() const { return runId_; }
    const std::string& Path() const { return journal_.Path(); }
    // How a held lock is waited for (Journal::SetLockWait).
    void SetLockWait(LockWait wait) { journal_.SetLockWait(std::move(wait)); }

    // Enters the sends and returns their ids, in order. Raises JournalError; nothing is entered
    // then, and nothing may be sent.
    virtual std::vector<std::string> Begin(const std::vector<PlannedSend>& sends);
    // Records the outcomes. Raises JournalError.
    virtual void Finish(const std::vector<OutcomeEntry>& outcomes);

private:
    Journal journal_;
    std::string tool_;
    std::string command_;
    std::string runId_;
};

}  // namespace kelvaro::journal
