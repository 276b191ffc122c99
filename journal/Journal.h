#pragma once

// The write journal: a JSON Lines file, by default $XDG_STATE_HOME/kelvaro/journal.jsonl
// (~/.local/state/kelvaro/journal.jsonl), to which the window and kelvaro-cli append an entry
// before every Config request they send and another when its outcome is known, so that any write
// can be looked up and undone.
//
// Appending: the folder is created 0700 and the file 0600. Whatever stands in their place is
// used only when it is what it seems: a folder and a regular file of this user's that no one else
// can write, reached through no symbolic link, the file with no second name (hard link); a FIFO
// or a device is refused at once, never waited on. Anything else is refused with the fix. Each
// entry is one write() of the whole line under an exclusive flock() on the file (waited for as
// LockWait says, never without end), then fsync(), so that two programs appending at once never
// interleave and a power cut loses at most the entry being written. When the next line would take
// the file past the rotation limit, the file becomes journal.jsonl.1 (replacing an older one) under
// the same lock.
//
// Reading: journal.jsonl.1, then journal.jsonl, under a shared lock. A line that is not an entry,
// a torn last line included, is skipped with a warning that names the file and line; nothing
// around it is lost.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "JournalEntry.h"

namespace kelvaro::journal {

// The journal cannot be found, read or written. what(): "journal PATH: CAUSE".
struct JournalError : std::runtime_error {
    JournalError(std::string path, std::string cause);
    std::string path;
    std::string cause;
};

struct Reading {
    std::vector<Entry> entries;         // file order, journal.jsonl.1 first
    std::vector<std::string> warnings;  // "PATH:LINE: why; skipped"
};

// The points an append passes, for tests that order two writers step by step.
enum class AppendStep {
    Contended,  // the lock is held elsewhere; about to wait for it
    Locked,     // the lock is held; nothing written yet
    Written,    // the line is written; not yet synced, the lock still held
};

// The points a read passes, for tests.
enum class ReadStep {
    Released,  // both files are open and their ends known; the lock is released, nothing parsed
};

// How long an append or a read waits for the journal's lock while another program holds it,
// and what ends the wait early (an interrupt: polled at every step of the wait, which a signal
// with a handler also cuts short).
struct LockWait {
    static constexpr int DefaultMs = 10'000;
    int timeoutMs = DefaultMs;
    std::function<bool()> stop;
};

// Where the journal ended at one moment, so that a later append can see what was appended since.
struct JournalMark {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

class Journal {
public:
    static constexpr std::uint64_t DefaultRotateBytes = 10 * 1024 * 1024;

    explicit Journal(std::string path, std::uint64_t rotateBytes = DefaultRotateBytes);

    // $XDG_STATE_HOME/kelvaro/journal.jsonl when XDG_STATE_HOME is an absolute path, else
    // $HOME/.local/state/kelvaro/journal.jsonl. Raises JournalError when HOME is not set or not
    // absolute either: then there is no journal.
    static std::string DefaultPath();

    const std::string& Path() const { return path_; }
    std::string RotatedPath() const { return path_ + ".1"; }

    // Appends a write. An empty id, time, user or host is filled in (a new random id, now, this
    // process's user and host). Returns the id. Raises JournalError.
    std::string AppendWrite(WriteEntry entry);
    // Appends an outcome; an empty time is filled in. Raises JournalError.
    void AppendOutcome(OutcomeEntry entry);
    // The same for many at once: one write and one sync for them all, so that a run of writes
    // costs the journal two syncs. Nothing is appended for an empty list.
    std::vector<std::string> AppendWrites(std::vector<WriteEntry> entries);
    void AppendOutcomes(std::vector<OutcomeEntry> entries);

    // Where the journal ends now. Raises JournalError when the file exists but cannot be opened.
    JournalMark Mark() const;
    // Appends writes as AppendWrites does, but first shows `admit`, under the lock, every entry
    // appended since `since` (by anyone: the caller tells its own apart): `admit` returns, for
    // each of `entries`, whether it may go in. Returns the ids, empty for an entry not admitted.
    // So nobody can append between the look and the append.
    using Admission = std::function<std::vector<bool>(const std::vector<WriteEntry>& entries,
                                                      const std::vector<Entry>& appendedSince)>;
    std::vector<std::string> AppendWritesSince(std::vector<WriteEntry> entries,
                                               const JournalMark& since, const Admission& admit);

    // Every entry of both files. A missing file reads as empty. Raises JournalError when a file
    // exists but cannot be read. The shared lock is held only while the files are opened and
    // their ends taken: what lies before those ends never changes (entries are only appended, and
    // a rotation renames), so the bytes are read and parsed, a block at a time, after it.
    Reading Read() const;
    // The entries appended since `since`: the rest of the same file, or, when it has been
    // rotated away since, the rest of the rotated file and all of the new one. Raises
    // JournalError as Read does.
    Reading ReadSince(const JournalMark& since) const;

    // A lock held elsewhere longer than the wait, or a stop while waiting, raises JournalError
    // ("... is locked by another program (pid N, NAME) ..." / "... interrupted while waiting for
    // its lock"), and nothing is written.
    void SetLockWait(LockWait wait) { lockWait_ = std::move(wait); }

    // Called at each step of every append; for tests only.
    void SetStepHook(std::function<void(AppendStep)> hook) { hook_ = std::move(hook); }
    // Called at each step of every read; for tests only.
    void SetReadHook(std::function<void(ReadStep)> hook) { readHook_ = std::move(hook); }

private:
    // Appends `lines`, each ended by '\\n', as one write.
    void Append(const std::string& lines);
    // The same, the lines composed under the lock: `compose` gets the locked file's descriptor,
    // its size and its device and inode, and returns what to append (nothing: no append).
    using Compose = std::function<std::string(int fd, const struct stat& held)>;
    void Append(const Compose& compose);
    // What was appended since `since` to the locked file `fd` (`held` its status): the rest of
    // the same file or, when it has been rotated away since, the rest of the rotated file and
    // all of the new one.
    void ReadAppended(int fd, const struct stat& held, const JournalMark& since,
                      Reading& reading) const;
    void Step(AppendStep step) const {
        if (hook_) hook_(step);
    }

    std::string path_;
    std::uint64_t rotateBytes_;
    LockWait lockWait_;
    std::function<void(AppendStep)> hook_;
    std::function<void(ReadStep)> readHook_;
};

// 16 lower-case hex digits from the system's random source.
std::string NewEntryId();

}  // namespace kelvaro::journal
