#pragma once

// The journal of one run of writes (a set, an apply, an undo, a write from the window): every
// Config request is entered before it leaves, with the run's tool, command and run id, and its
// outcome once known. A run's entries go in with one append and one sync, and so do its
// outcomes.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Journal.h"

namespace kelvaro::journal {

// One Config request about to leave.
struct PlannedSend {
    ConfigDatagram device{};   // the device's Founded reply: what it held before
    ConfigDatagram request{};  // what is sent
    std::vector<std::string> interfaces;
    std::string undoes;    // the entry an undo reverses; empty otherwise
    std::string replaces;  // the MAC address of the device a replacement stands in for
};

// What became of one send's entry.
struct Begun {
    std::string id;  // the entry's id; empty when it was not entered
    // Another run wrote the same device, or asked for the after-reboot address this send asks
    // for on behalf of another device, after the run's plan was made (WatchSince): the entry of
    // that write; the send is then not entered, and must not go out.
    std::string writtenSinceBy;
};

class RunJournal {
public:
    // `tool` is "cli" or "window"; `command` "set", "apply", "assign", "undo" or "window"; `runId`
    // names the run of a plan (empty for a single write).
    RunJournal(std::string path, std::string tool, std::string command, std::string runId = {});
    virtual ~RunJournal() = default;

    const std::string& RunId() const { return runId_; }
    const std::string& Path() const { return journal_.Path(); }
    // How a held lock is waited for (Journal::SetLockWait).
    void SetLockWait(LockWait wait) { journal_.SetLockWait(std::move(wait)); }

    // From now on Begin refuses a send to a device that another run wrote since `mark` (taken
    // before the run looked at the devices or the journal), and a send of an address that
    // another run asked for since for another device: its plan was made on values that no
    // longer hold. A write whose outcome says nothing was sent does not count.
    void WatchSince(JournalMark mark) { since_ = mark; }

    // Enters the sends, in order, under the journal's lock, after the look at what was written
    // since (WatchSince). Raises JournalError; nothing is entered then, and nothing may be sent.
    virtual std::vector<Begun> Begin(const std::vector<PlannedSend>& sends);
    // Records the outcomes. Raises JournalError.
    virtual void Finish(const std::vector<OutcomeEntry>& outcomes);

private:
    Journal journal_;
    std::string tool_;
    std::string command_;
    std::string runId_;
    std::optional<JournalMark> since_;
    std::set<std::string> ours_;       // the ids this run entered
    std::vector<WriteEntry> entered_;  // and their entries, for the host's trail
};

}  // namespace kelvaro::journal
