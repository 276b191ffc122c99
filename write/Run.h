#pragma once

// The run every writing face carries a request through: the pre-flight search, the plan and the
// probe of its new addresses, the question, the wait for devices that power up, the
// transaction with its verification and retries, the journal opened and closed, and the
// results. What the run refuses, asks, waits for and ends with is decided here; the face hands
// in a view that shows the plan, asks, shows progress, each settled row and each warning, and
// words what it receives. Results and warnings are values with reason codes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AddressProbe.h"
#include "Journal.h"
#include "Transaction.h"

namespace kelvaro::write {

// A plan made from one search: the rows still to do, each with the place of the run's row it
// stands for.
// A pool address the probe found another host answering for: passed over, the device that
// would have had it takes the next free one (`taking`), or none when the pool has no address left.
struct PassedOver {
    Ipv4Address address{};
    MacAddress heldBy{};  // the host that answered for it
    MacAddress device{};  // the device that would have had it
    std::optional<Ipv4Address> taking;
};

struct Planned {
    ProbedPlan probed;
    std::vector<PassedOver> passedOver;  // by an assignment from a pool, in the pool's order
    std::vector<std::size_t> ids;
    // More rows may come from later searches (an assignment that takes devices as they answer):
    // a waiting run goes on with no row left to do.
    bool open = false;
};

// The results settled so far, by the run's row; a request plans what is left from them.
using Settled = std::vector<std::optional<WriteResult>>;

// What a run carries: a plan's rows, an assignment from a pool, the rows of an undo.
class RunRequest {
public:
    virtual ~RunRequest() = default;
    // The plan of what is still to do after `found`, rows already settled left out; `ahead`
    // holds the answers of the probe that listened with the first search (null after it).
    virtual Planned Plan(const SearchOutcome& found, const PlanSettings& settings,
                         const Settled& settled, ProbeAhead* ahead) = 0;
    // The rows whose addresses are probed while the first search listens; none: each plan
    // probes what it needs once it stands.
    virtual std::vector<WriteRequest> ProbedAhead() const { return {}; }
};

// A fixed list of rows, each standing for its own place.
class FixedRows : public RunRequest {
public:
    FixedRows(std::vector<WriteRequest> rows, Platform& platform)
        : rows_(std::move(rows)), platform_(platform) {}
    Planned Plan(const SearchOutcome& found, const PlanSettings& settings, const Settled& settled,
                 ProbeAhead* ahead) override;
    std::vector<WriteRequest> ProbedAhead() const override { return rows_; }

private:
    std::vector<WriteRequest> rows_;
    Platform& platform_;
};

struct RunSettings {
    std::string tool = "cli";  // the journal's tool
    std::string command;       // "set", "apply", "assign", "undo"
    std::string runId;         // empty for a single write
    int listenMs = SearchListenMs;
    std::vector<std::string> interfaces;
    int retries = DefaultRetries;
    bool verify = true;
    bool force = false;
    bool dryRun = false;
    bool journal = true;
    std::string journalPath;  // empty: this user's journal
    // Where the journal ended when the run began to look (an undo: before it read the journal);
    // taken before the first search when not given.
    std::optional<journal::JournalMark> since;
    // Keep searching, one search after another, until every row is done, `count` rows are
    // done, or this much time has passed: each device is written as soon as it answers. A dry
    // run searches once.
    std::optional<std::chrono::milliseconds> wait;
    std::optional<std::size_t> count;
};

enum class WarningCode {
    RepliesDropped,         // `count` replies beyond ReplyLimit were dropped
    ProbeSkipped,           // the probe could not run: `text` says why (once per run)
    AddressNotProbed,       // `address` could not be asked for: `text` says why
    WritingProtected,       // forced: `mac` reports write protection and may ignore the write
    OutcomeNotJournalled,   // `mac`'s entry `text` lacks its outcome: `detail` says why
    PoolAddressPassedOver,  // a real run: pool `address` is answered for by host `mac`; device
                            // `device` takes `taking` instead (none: the pool has no address left)
};

struct RunWarning {
    WarningCode code = WarningCode::RepliesDropped;
    std::size_t count = 0;
    std::string text;
    std::string detail;
    MacAddress mac{};
    Ipv4Address address{};
    MacAddress device{};
    std::optional<Ipv4Address> taking;
};

// What a face shows and asks. Every call comes from the thread that called Run.
class RunView {
public:
    virtual ~RunView() = default;
    // A search goes out (the first one, or the next while waiting).
    virtual void Searching(int /*listenMs*/, bool /*first*/) {}
    // The rows still waiting, the rows written so far, and the time left, before each later
    // search of a wait.
    virtual void Waiting(std::size_t /*pending*/, std::size_t /*written*/,
                         std::int64_t /*msLeft*/) {}
    // A dry run's plan stands: what the probe heard (`free` new addresses free; `held` other
    // hosts' addresses).
    virtual void ProbeHeard(std::size_t /*free*/, const std::vector<HeldAddress>& /*held*/) {}
    // The first plan stands, nothing is journalled or sent yet: false sends nothing.
    virtual bool Ask(const Planned& /*planned*/, bool /*waiting*/) { return true; }
    virtual void Progress(const write::Progress& /*progress*/) {}
    // A row's result is final.
    virtual void Settled(std::size_t /*id*/, const WriteResult& /*result*/, bool /*waiting*/) {}
    virtual void Warn(const RunWarning& /*warning*/) {}
    // Polled before every send and while a search listens: true stops the run.
    virtual bool StopRequested() { return false; }
    // The last search and send are over; the results follow.
    virtual void Finished() {}
    // The rows whose device never answered while the run waited (by the run's row, with their
    // MAC addresses), before they settle as the last search left them.
    virtual void StillWaiting(const std::vector<std::pair<std::size_t, MacAddress>>& /*rows*/,
                              bool /*stopped*/) {}
};

enum class RunEnd {
    Done,           // every row has its result (a wait may have ended by time or by stop)
    Declined,       // the question was answered no: nothing was sent
    Stopped,        // stopped during the first search: nothing was sent
    SearchNotSent,  // a Search request could not leave through any interface
    NoJournal,      // there is no journal to keep (`text` says why): nothing was sent
};

struct RunOutcome {
    RunEnd end = RunEnd::Done;
    std::string text;
    std::vector<WriteResult> results;  // by the run's row
    // Rows whose device never answered while the run waited, by the run's row.
    std::vector<std::size_t> stillWaiting;
    bool countReached = false;  // the wait ended because `count` rows were done
    bool stopped = false;       // a stop ended the run
};

// Carries `request` out: the first search (with the probe of its rows listening alongside),
// the plan, the question, then the rows carried out and journalled as one run; while waiting,
// one search after another, each device written as it answers.
RunOutcome Run(Platform& platform, const RunSettings& settings, RunRequest& request, RunView& view);

// A row's result counts as done: the device holds, or was sent, what the row asks.
bool Done(const WriteResult& result);

// Where the journal at `path` (this user's when empty) ends now; nothing when there is none.
std::optional<journal::JournalMark> JournalEnd(const std::string& path = {});

}  // namespace kelvaro::write
