#pragma once

// What kelvaro-cli's writing commands (set, apply, assign, undo) share around the write layer:
// their options, the search, the plan and its address probe, the question before a write of
// several devices, the run carried out and journalled, a run that waits for its devices to
// answer, and the records and exit status of its results.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AddressProbe.h"
#include "CommandSupport.h"
#include "Journal.h"
#include "Output.h"
#include "Request.h"
#include "Run.h"
#include "Transaction.h"

namespace kelvaro::cli {

struct WriteSettings {
    int listenMs = SearchListenMs;
    std::vector<std::string> interfaces;
    int retries = write::DefaultRetries;
    bool verify = true;
    bool force = false;
    bool dryRun = false;
    bool journal = true;
};

// The options of every command that writes.
struct WriteOptions {
    SearchOptions search;
    NarrationOptions narration;
    const QCommandLineOption* noVerify = nullptr;
    const QCommandLineOption* retries = nullptr;
    const QCommandLineOption* force = nullptr;
    const QCommandLineOption* dryRun = nullptr;
    const QCommandLineOption* noJournal = nullptr;
    const QCommandLineOption* noSyslog = nullptr;

    void Declare(Command& command);
    WriteSettings Settings(Command& command, Platform& platform) const;
};

// --wait and --bell, for a run that takes its devices as they power up.
struct WaitOptions {
    const QCommandLineOption* wait = nullptr;
    const QCommandLineOption* bell = nullptr;
    const QCommandLineOption* count = nullptr;
    void Declare(Command& command);
    // The --wait duration (a one-line usage error when it does not read), or none.
    std::optional<std::chrono::milliseconds> Wait(const Command& command) const;
    bool Bell(const Command& command) const;
    // --count N (with --wait only), or none.
    std::optional<std::size_t> Count(const Command& command) const;
};

using write::Planned;
using write::Settled;

// A run as a command hands it to the write layer, with what the command shows of it.
struct PlanRun {
    const char* command = "";  // "set", "apply", "assign", "undo"
    std::string runId;         // empty for a single write
    write::RunRequest* request = nullptr;
    // Once per row as its result is final.
    std::function<void(std::size_t id, const write::WriteResult&)> settled;
    // Asked once the first plan stands, before anything is journalled or sent: false sends
    // nothing.
    std::function<bool(const Planned&)> confirm;
    // Where the journal ended when the run began to look (an undo: before it read the journal);
    // taken before the search when not given.
    std::optional<journal::JournalMark> since;
    // --wait: keep searching until every row is done, `count` rows are done, or this much time
    // has passed. A dry run searches once.
    std::optional<std::chrono::milliseconds> wait;
    std::optional<std::size_t> count;
    bool bell = false;  // ring the terminal's bell for each device written while waiting
    // A row's name in the list of rows still waiting at the end ("line 4").
    std::function<std::string(std::size_t id)> label;
};

// Carries out a run through the write layer with kelvaro-cli's view of it; a run that ends
// before anything is sent (declined, interrupted, no search sent, no journal) raises Failure.
write::RunOutcome RunPlan(Command& command, Platform& platform, const WriteSettings& settings,
                          const PlanRun& run);

// "on" or "off" for a switch option, into `change`; anything else is a usage error.
void TakeSwitch(const Command& command, const QCommandLineOption& option, std::uint8_t bit,
                write::SwitchChange& change);

// "1 write", "3 writes".
std::string Writes(int count);

// "journal run ID ('kelvaro-cli undo --run ID' undoes it)" on stderr, on two lines where a
// terminal is too narrow for one.
void SayJournalRun(const Command& command, const std::string& runId);

// The plan's rows as a dry run shows them, then the question: for a write of several devices
// on a terminal, without --yes. `label` names a row by its id.
// A plan read from stdin is asked about on the controlling terminal (Console::terminal).
bool ShowAndAsk(const Command& command, const ConfirmOptions& confirm, const Planned& planned,
                const std::function<std::string(std::size_t)>& label, bool waiting,
                bool planOnStdin = false);

// One result as every format shows it; `line` leads the record of a plan row.
Record ResultRecord(const write::WriteRequest& request, const write::WriteResult& result,
                    const std::string& detail, const std::string& runId, std::optional<int> line,
                    bool nested);
std::vector<std::string> KeysOf(const Record& record);

// A row's exit status, and the worst of a run's (an interrupt overrides them all); rows a wait
// ended by --count left waiting do not count.
int RowStatus(const write::WriteResult& result);
int RunStatus(const std::vector<write::WriteResult>& results);
int RunStatus(const write::RunOutcome& outcome);

// The journal of this user, or a Failure (exit 3) that names why there is none.
std::string JournalPath();

// The table of a plan's results, each row printed as soon as it settles, or every format's
// document at the end (JSON, CSV, TSV); `number` is a row's number in the table's first
// column.
class ResultTable {
public:
    ResultTable(Command& command, const OutputOptions& output, std::string source,
                std::vector<write::WriteRequest>& requests, std::function<int(std::size_t)> number);
    // A row's result is final: shown at once when the format streams.
    void Settled(std::size_t id, const write::WriteResult& result, const std::string& runId);
    // Writes what the format keeps for the end, then the journal run and the rows not done.
    int Finish(const write::RunOutcome& outcome, const std::string& runId);

private:
    Command& command_;
    const OutputOptions& output_;
    std::string source_;
    std::vector<write::WriteRequest>& requests_;
    std::function<int(std::size_t)> number_;
    Format format_;
    std::vector<std::string> keys_;
    bool header_ = true;
    bool headerShown_ = false;
    std::vector<std::optional<Record>> records_;
};

// The plan's CSV of the rows a dry run would write: what `apply` reads back.
std::string PlanOfDryRun(const std::vector<write::WriteRequest>& requests,
                         const std::vector<write::WriteResult>& results);

}  // namespace kelvaro::cli
