#pragma once

// Carrying out a plan: the rows of each step are journalled (one append), sent through one
// socket, and verified by one search that ends as soon as every row sent reports its values;
// rows not yet verified are sent again, each retry followed by one more search. The outcomes of
// a step are journalled (one more append) as soon as it settles, before the next step starts, so
// that a run killed loses at most the outcomes of the step in flight; a journal that cannot take
// them ends the run there. A row whose partner did not verify is not sent. A swap or rotation is
// all or nothing: its rows go out together, a stop waits for the step to settle, and when one of
// them does not take its write the others are written back to their previous values. Every row
// journalled gets its outcome, whatever ends the run, and every result comes back as a value.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ConfigWrite.h"
#include "RunJournal.h"
#include "WritePlan.h"

namespace kelvaro::write {

constexpr int DefaultRetries = 2;

struct CarrySettings {
    int listenMs = SearchListenMs;        // each verification search at most
    std::vector<std::string> interfaces;  // for a device whose interface the system did not say
    int retries = DefaultRetries;
    bool verify = true;
};

// Where a run stands, for a progress line.
struct Progress {
    std::size_t total = 0;     // rows to send
    std::size_t written = 0;   // rows sent at least once
    std::size_t verified = 0;  // rows verified
    std::size_t settled = 0;   // rows with a final result
    int attempt = 1;
    bool verifying = false;  // a verification search is listening
};

struct CarryHooks {
    // Once per row when its result is final and its outcome journalled, in the order they
    // settle (rows that are not sent settle first), step by step.
    std::function<void(std::size_t row, const WriteResult&)> settled;
    std::function<void(const Progress&)> progress;
    // A row goes to a device that reports write protection: it is sent all the same.
    std::function<void(std::size_t row)> writingProtected;
    // Polled before every step and while a search listens: true stops the run once the sends
    // of the step under way are out (and, in a step with a swap, once the step has settled);
    // rows not sent end NotSent, rows sent and not verified NotVerified, both with
    // Reason::Interrupted.
    std::function<bool()> stopRequested;
    journal::RunJournal* journal = nullptr;  // none: the run is not journalled
};

// Carries out `plan` and returns one result per row, in the plan's order.
std::vector<WriteResult> Carry(Platform& platform, const Plan& plan, const CarrySettings& settings,
                               const CarryHooks& hooks = {});

// The window's write: the Config request it built, sent once through the interface where the
// device answered (every interface that can broadcast when the system did not say), with no
// check and no answer awaited, journalled before it leaves when `journal` is given.
struct UncheckedWrite {
    ConfigSend send;
    bool journalled = false;   // its entry is in the journal: it can be undone
    std::string journalError;  // why the journal lacks it or its outcome; empty when it has both
};
UncheckedWrite WriteUnchecked(Platform& platform, const ConfigDatagram& device,
                              const ConfigDatagram& request, unsigned interfaceIndex,
                              journal::RunJournal* journal);

}  // namespace kelvaro::write
