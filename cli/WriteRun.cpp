/*
 * Turns the options of a write run into settings, shows the plan and asks before writing, runs it
 * through write::Run, and reports the outcome and exit status. WriteOptions and WaitOptions
 * declare their options on a Command and read them back after parsing into WriteSettings, a wait
 * duration, a bell flag and a count. ShowAndAsk prints the planned rows and asks a person when
 * several devices would be written. RunPlan copies the settings into write::RunSettings, drives
 * the run through a CliRunView that prints progress, warnings and settled rows, and turns every
 * end but Done into a Failure. ResultTable prints each settled row at once in table and JSON Lines
 * formats, keeps every row's record, and in Finish prints the JSON, CSV or TSV output and returns
 * the run's exit status.
 */
#include "WriteRun.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "HostTrail.h"
#include "Plan.h"
#include "RunJournal.h"
#include "StandardOutput.h"
#include "Transaction.h"
#include "WaitDuration.h"
#include "WriteText.h"

namespace kelvaro::cli {

using write::Reason;
using write::WriteRequest;
using write::WriteResult;
using write::WriteStatus;

namespace {

// Upper bound for --retries, which Settings reads in the range 0 to this value.
constexpr int MaxRetries = 10;
// Upper bound for --count, read in the range 1 to this value.
constexpr int MaxCount = 1'000'000;

}  // namespace

// Each option pointer kept here is read again by Settings after parsing, so Declare must run on
// the same command first.
void WriteOptions::Declare(Command& command) {
    search.Declare(command);
    noVerify = &command.Add({"no-verify", "Send the write without searching again to check it."});
    retries = &command.Add({"retries",
                            "Write again up to N times while the device does not report the "
                            "new values (default 2).",
                            "N"});
    force = &command.Add(
        {"force",
         "Write values that the checks refuse: special addresses and masks, a network or "
         "broadcast address, a gateway outside the subnet, an address that another device, "
         "another host on the segment or this machine holds; and send to a device that reports "
         "write protection (refused otherwise: it would ignore the write)."});
    dryRun = &command.Add({"dry-run",
                           "Search (read-only) and report what would be written; send no "
                           "write."});
    noJournal = &command.Add({"no-journal", "Write even when the journal cannot be kept."});
    noSyslog = &command.Add({"no-syslog",
                             "Leave the outcomes out of the system log (as KELVARO_SYSLOG=0 "
                             "does); the journal keeps them."});
    narration.Declare(command);
}

WriteSettings WriteOptions::Settings(Command& command, Platform& platform) const {
    narration.Apply(command);
    WriteSettings settings;
    settings.listenMs = search.ListenMs(command);
    // With --retries absent the count is write::DefaultRetries; any value given is bounded to 0
    // through MaxRetries.
    settings.retries = command.Number(*retries, write::DefaultRetries, 0, MaxRetries);
    settings.verify = !command.Parser().isSet(*noVerify);
    settings.force = command.Parser().isSet(*force);
    settings.dryRun = command.Parser().isSet(*dryRun);
    // A dry run sends nothing and keeps no journal, whatever --no-journal says.
    settings.journal = !settings.dryRun && !command.Parser().isSet(*noJournal);
    // This turns the system-log trail off for the whole process, not just for these settings.
    if (command.Parser().isSet(*noSyslog)) journal::SetTrailEnabled(false);
    settings.interfaces = search.Interfaces(command, platform);
    return settings;
}

void WaitOptions::Declare(Command& command) {
    wait = &command.Add(
        {"wait",
         "Keep searching, one search after another, until every device has answered and been "
         "written or DURATION has passed (90s, 10m, 2h; 24h at most): each device is written "
         "and verified as soon as it answers.",
         "DURATION"});
    bell = &command.Add({"bell", "With --wait, ring the terminal's bell for each device written."});
    count =
        &command.Add({"count", "With --wait, end the wait (exit 0) once N devices are done.", "N"});
}

// Returns nullopt without --wait; otherwise the text is parsed as a duration such as "90s" or
// "2h", and a parse problem is reported through Usage with the parser's own message.
std::optional<std::chrono::milliseconds> WaitOptions::Wait(const Command& command) const {
    if (!command.Parser().isSet(*wait)) return std::nullopt;
    std::string problem;
    const auto duration = ParseWaitDuration(command.Once(*wait), &problem);
    if (!duration) command.Usage(problem);
    return std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
}

bool WaitOptions::Bell(const Command& command) const { return command.Parser().isSet(*bell); }

std::optional<std::size_t> WaitOptions::Count(const Command& command) const {
    if (!command.Parser().isSet(*count)) return std::nullopt;
    // --count means nothing without --wait, so it is a usage error on its own.
    if (!command.Parser().isSet(*wait)) command.Usage("--count needs --wait");
    // Defaults to 1 when no number is given and is bounded to 1 through MaxCount.
    return static_cast<std::size_t>(command.Number(*count, 1, 1, MaxCount));
}

// A JournalError while finding the journal's default path becomes a network-class Failure that
// says nothing was sent and names --no-journal as the way to write without it.
std::string JournalPath() {
    try {
        return journal::Journal::DefaultPath();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, std::string(error.what()) +
                                       "; nothing was sent (--no-journal writes without it)"};
    }
}

namespace {

// An empty string becomes an empty FieldValue, so the output formats show no value rather than an
// empty text.
FieldValue TextOrNone(const std::string& text) {
    FieldValue value;
    if (!text.empty()) value.emplace<std::string>(text);
    return value;
}

FieldValue AddressOrNone(const std::optional<Ipv4Address>& address) {
    return address ? FieldValue{FormatAddress(*address)} : FieldValue{};
}

// A missing row gives a null nested record; a present one is shared as a const Record built by
// RowFields.
NestedRecord DeviceFields(const std::optional<DeviceRow>& row) {
    if (!row) return nullptr;
    return std::make_shared<const Record>(RowFields(*row));
}

}  // namespace

// One result as every format shows it; `line` leads the record of a plan row.
Record ResultRecord(const WriteRequest& request, const WriteResult& result,
                    const std::string& detail, const std::string& runId, std::optional<int> line,
                    bool nested) {
    // The address comes from the request when it names one, and otherwise from the target the
    // result settled on; the mask below follows the same rule.
    const std::optional<Ipv4Address> ip =
        request.ip ? request.ip : (result.target ? std::optional(result.target->ip) : std::nullopt);
    const std::optional<Ipv4Address> mask =
        request.mask ? request.mask
                     : (result.target ? std::optional(result.target->mask) : std::nullopt);
    // The field order here fixes the positions used below: 0 line, 1 mac, 2 result, 3 ip, 4 mask,
    // 5 gateway, 6 writes, 7 detail, 8 device, 9 verified_device, 10 journal_id, 11 run_id.
    Record record = {{"line", static_cast<long long>(line.value_or(0))},
                     {"mac", FormatMacAddress(request.mac)},
                     {"result", std::string(WriteStatusName(result.status))},
                     {"ip", AddressOrNone(ip)},
                     {"mask", AddressOrNone(mask)},
                     {"gateway", AddressOrNone(request.gateway)},
                     {"writes", static_cast<long long>(result.writes)},
                     {"detail", TextOrNone(detail)},
                     {"device", DeviceFields(result.device)},
                     {"verified_device", DeviceFields(result.verified)},
                     {"journal_id", TextOrNone(result.journalId)},
                     {"run_id", TextOrNone(runId)}};
    // Only the nested formats get the probe text, appended after run_id.
    if (nested) record.push_back({"probe", TextOrNone(result.probe)});
    // Removes positions 8 and 9, device and verified_device, for the flat formats; this must come
    // before the line is erased below, or the positions would shift by one.
    if (!nested) record.erase(record.begin() + 8, record.begin() + 10);
    if (!line) record.erase(record.begin());
    return record;
}

// Gives the keys of a record in order; ResultTable uses it on an empty flat record with a line to
// learn the default columns.
std::vector<std::string> KeysOf(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

// A row's exit status, by its result: 0 done, 1 not found, 2 refused (a row that cannot be done,
// write protection included), 3 not sent, 4 sent but not verified.
int RowStatus(const WriteResult& result) {
    switch (result.status) {
        case WriteStatus::Verified:
        case WriteStatus::Written:
        case WriteStatus::Unchanged:
        case WriteStatus::WouldWrite:
            return ExitSuccess;
        case WriteStatus::NotFound:
            return ExitNothingFound;
        case WriteStatus::Refused:
        case WriteStatus::DuplicateMac:
        case WriteStatus::AddressConflict:
        case WriteStatus::WriteProtected:
            return ExitUsage;
        case WriteStatus::NotSent:
            return ExitNetwork;
        case WriteStatus::NotVerified:
            return ExitNotVerified;
    }
    // Reached only for a status outside the cases listed above, which is counted as not verified.
    return ExitNotVerified;
}

// The worst outcome of a run: 4, then 3, then 2 (only when nothing at all was sent: a refused
// row in a run that sent others counts as 1), then 1; a journal that lacks an outcome makes it
// 3 at least; an interrupt overrides them all.
int RunStatus(const std::vector<WriteResult>& results) {
    // Whether any row reached the device decides how a refused row ranks below.
    const bool anySent = std::any_of(results.begin(), results.end(),
                                     [](const WriteResult& r) { return write::WasSent(r); });
    // The row statuses 0 to 4 rank as their numbers.
    int status = ExitSuccess;
    for (const WriteResult& r : results) {
        int s = RowStatus(r);
        // For example, a Refused row (2) next to a Verified row that was sent counts as 1, so that
        // run ends with 1 rather than 2.
        if (s == ExitUsage && anySent) s = ExitNothingFound;
        // A row whose outcome the journal could not record raises its status to at least 3, even
        // when the row itself succeeded.
        if (!r.journalWarning.empty()) s = std::max(s, static_cast<int>(ExitNetwork));
        status = std::max(status, s);
    }
    // A nonzero interrupt status replaces whatever the rows gave.
    const int interrupted = InterruptGuard::ExitStatus();
    return interrupted != 0 ? interrupted : status;
}

// When the run stopped because --count was reached, rows still waiting for their device are left
// out, so they do not raise the status of a run that reached its count; each row is checked by a
// linear search of stillWaiting.
int RunStatus(const write::RunOutcome& outcome) {
    if (!outcome.countReached) return RunStatus(outcome.results);
    std::vector<WriteResult> counted;
    for (std::size_t i = 0; i < outcome.results.size(); ++i)
        if (std::find(outcome.stillWaiting.begin(), outcome.stillWaiting.end(), i) ==
            outcome.stillWaiting.end())
            counted.push_back(outcome.results[i]);
    return RunStatus(counted);
}

namespace {

// A table whose columns are fixed, so that each row can be printed as soon as it settles. In a
// pipe or a file the columns stay as they always were; on a terminal a row shows its change
// from before to after (and why, when it is not done) in the room the terminal has.
std::string StreamLine(const std::vector<std::string>& cells) {
    // The seven widths are in the order of the cells LINE, MAC, RESULT, WRITES, IP, GATEWAY and
    // DETAIL that ResultTable::Settled prints.
    return TableLine(cells, FitTable({5, 17, 16, 7, 18, 15, 0}, {}));
}

// The plan's rows before they are carried out: the result table without its writes.
std::string PreviewLine(const std::vector<std::string>& cells) {
    // The six widths match the cells LINE, MAC, PLAN, IP, GATEWAY and DETAIL printed by
    // ShowAndAsk.
    return TableLine(cells, FitTable({5, 17, 16, 18, 15, 0}, {}));
}

// The change and, for a row that is not done, why: the last column on a terminal.
std::string ChangeAndDetail(const Console& console, const WriteResult& result,
                            const std::string& detail) {
    const std::string change = ResultChange(result, ChangeArrow(console, true));
    if (detail.empty()) return change;
    // A change of "-" is replaced by the detail alone; otherwise both are joined, as in "change;
    // detail".
    return change == "-" ? detail : change + "; " + detail;
}

// A terminal's row: label, MAC, result or plan, the number of writes (none in the question),
// and the change; the writes go first when the room is short, then the label.
TableLayout TerminalLayout(std::size_t labelWidth, bool writes, const TableFit& fit) {
    TableFit fitted = fit;
    // The cut column is always the last one, the change: index 4 with the writes column and 3
    // without.
    fitted.cut = writes ? 4 : 3;
    // When the terminal is narrow, the writes column (index 3) is dropped first and the label
    // (index 0) next; without writes only the label can go.
    fitted.drop = writes ? std::vector<std::size_t>{3, 0} : std::vector<std::size_t>{0};
    return writes ? FitTable({labelWidth, 17, 16, 6, 200}, fitted)
                  : FitTable({labelWidth, 17, 16, 200}, fitted);
}

// Whether a person at the terminal is asked before a write of several devices: where stdin
// carries the plan, on the terminal itself.
bool AsksFirst(const Command& command, const ConfirmOptions& confirm, bool planOnStdin) {
    const Console& console = command.Out();
    // --yes answers for the person, so nothing is ever asked.
    if (command.Parser().isSet(*confirm.yes)) return false;
    const bool person = console.errIsTerminal || console.outIsTerminal;
    // With the plan on stdin the answer is read from the terminal itself, so a terminal on stderr
    // or stdout is enough.
    if (planOnStdin) return person;
    // Otherwise the answer comes from stdin, which must exist and be a terminal, with a person
    // watching stderr or stdout.
    return console.in != nullptr && console.inIsTerminal && person;
}

// "9:05" or "1:02:03".
std::string TimeLeft(std::int64_t ms) {
    // Rounds up to whole seconds and treats a negative time as zero: 545001 ms gives 546 s, shown
    // as "9:06"; 3723000 ms gives 3723 s, shown as "1:02:03".
    const std::int64_t seconds = (std::max<std::int64_t>(ms, 0) + 999) / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

// Returns true to go ahead; false means the person declined.
bool ShowAndAsk(const Command& command, const ConfirmOptions& confirm, const Planned& planned,
                const std::function<std::string(std::size_t)>& label, bool waiting,
                bool planOnStdin) {
    const write::Plan& plan = planned.probed.plan;
    // While waiting, every row may still be written, so all rows count; otherwise only the rows
    // the plan would send.
    const std::size_t count = waiting ? plan.rows.size() : plan.ToSend();
    // One device or fewer, with no open plan, goes ahead without a question, as does any case
    // where AsksFirst says no one should be asked.
    if ((count <= 1 && !planned.open) || !AsksFirst(command, confirm, planOnStdin)) return true;
    Console asking = command.Out();
    // stdin is taken by the plan, so the answer must come from the terminal callback; with no
    // terminal to open, the run fails before anything is sent.
    if (planOnStdin) {
        asking.in = asking.terminal ? asking.terminal() : nullptr;
        asking.inIsTerminal = true;
        if (asking.in == nullptr)
            throw Failure{ExitUsage,
                          "the plan comes on stdin and there is no terminal to ask: --yes "
                          "writes it; nothing was sent"};
    }
    const Console& console = command.Out();
    // The table goes where the person sees it: stderr when that is a terminal, otherwise stdout.
    std::ostream& shown = console.errIsTerminal ? console.err : console.out;
    const TableFit fit = console.errIsTerminal ? ErrFit(console) : OutFit(console);
    // An undo names its rows by journal id, a plan by line.
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) labels.push_back(label(planned.ids[i]));
    // All-digit labels are plan lines and head the column with "LINE"; any other label makes it
    // "ID". An empty label list counts as lines.
    const bool lines = std::all_of(labels.begin(), labels.end(), [](const std::string& l) {
        return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
    });
    // At least 4 wide, so the "LINE" heading fits.
    std::size_t labelWidth = 4;
    for (const std::string& l : labels) labelWidth = std::max(labelWidth, l.size());
    const std::string first = lines ? "LINE" : "ID";
    // A terminal gets the fitted layout, and journal ids get a first column as wide as the widest
    // id; only plan lines on a pipe or file use the fixed preview widths in the else branch.
    if (fit.width > 0 || !lines) {
        const TableLayout layout = fit.width > 0 ? TerminalLayout(labelWidth, false, fit)
                                                 : FitTable({labelWidth, 17, 16, 18, 15, 0}, {});
        const bool terminal = fit.width > 0;
        shown << TableLine(
            terminal ? std::vector<std::string>{first, "MAC", "PLAN", "CHANGE"}
                     : std::vector<std::string>{first, "MAC", "PLAN", "IP", "GATEWAY", "DETAIL"},
            layout);
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            const WriteResult& r = plan.results[i];
            // A row that would be written shows its notes; any other row shows why it will not be.
            const std::string detail = r.status == WriteStatus::WouldWrite
                                           ? ResultNotes(plan.rows[i], r)
                                           : ResultDetail(plan.rows[i], r);
            const std::string mac = FormatMacAddress(plan.rows[i].mac);
            const std::string name = WriteStatusName(r.status);
            shown << TableLine(
                terminal
                    ? std::vector<std::string>{labels[i], mac, name,
                                               ForTerminal(ChangeAndDetail(console, r, detail))}
                    : std::vector<std::string>{labels[i], mac, name,
                                               r.target
                                                   ? AddressWithPrefix(r.target->ip, r.target->mask)
                                                   : "-",
                                               r.target ? FormatAddress(r.target->gateway) : "-",
                                               ForTerminal(detail)},
                layout);
        }
    } else {
        shown << PreviewLine({"LINE", "MAC", "PLAN", "IP", "GATEWAY", "DETAIL"});
        for (std::size_t i = 0; i < plan.rows.size(); ++i) {
            const WriteResult& r = plan.results[i];
            const std::string detail = r.status == WriteStatus::WouldWrite
                                           ? ResultNotes(plan.rows[i], r)
                                           : ResultDetail(plan.rows[i], r);
            shown << PreviewLine(
                {labels[i], FormatMacAddress(plan.rows[i].mac), WriteStatusName(r.status),
                 r.target ? AddressWithPrefix(r.target->ip, r.target->mask) : "-",
                 r.target ? FormatAddress(r.target->gateway) : "-", ForTerminal(detail)});
        }
    }
    // For example, with a count of 3 the question is "Write 3 devices?".
    std::string question = "Write " + std::to_string(count) + " devices?";
    if (waiting)
        question = planned.open
                       ? "Write each device as it answers?"
                       : "Write " + std::to_string(count) + " devices, each as it answers?";
    return Confirm(asking, question);
}

namespace {

// The run as kelvaro-cli shows it: plain lines until the first carry, then one progress line;
// warnings and settled rows above it.
class CliRunView final : public write::RunView {
public:
    // Keeps references to the command and the run, so the view must not outlive either.
    CliRunView(Command& command, const PlanRun& run) : command_(command), run_(run) {}

    // Only the first search is announced; later searches in a wait are not.
    void Searching(int listenMs, bool first) override {
        if (first) command_.Progress("searching for " + std::to_string(listenMs) + " ms");
    }
    // A pending count of zero is shown as "devices", with no number.
    void Waiting(std::size_t pending, std::size_t written, std::int64_t msLeft) override {
        Line().Show(
            "waiting for " +
            (pending == 0 ? std::string("devices") : std::to_string(pending) + " device(s)") +
            ": " + std::to_string(written) + " written, " + TimeLeft(msLeft) + " left");
    }
    // Printed above the progress line, and not at all under quiet.
    void ProbeHeard(std::size_t free, const std::vector<HeldAddress>& held) override {
        if (command_.quiet) return;
        std::string line = "address probe: " + std::to_string(free) + " new address(es) free";
        for (const HeldAddress& h : held)
            line +=
                "; " + FormatAddress(h.target.address) + " held by " + FormatMacAddress(h.heldBy);
        command_.Above([&] {
            command_.Out().err << Program << " " << command_.Spec().name << ": "
                               << ForTerminal(line) << "\n";
        });
    }
    // A run with no confirm callback goes ahead without asking.
    bool Ask(const write::Planned& planned, bool) override {
        return !run_.confirm || run_.confirm(planned);
    }
    // The attempt is shown only from the second attempt on.
    void Progress(const write::Progress& p) override {
        Line().Show(std::to_string(p.written) + "/" + std::to_string(p.total) + " written, " +
                    std::to_string(p.verified) + " verified" + (p.verifying ? ", verifying" : "") +
                    (p.attempt > 1 ? " (attempt " + std::to_string(p.attempt) + ")" : ""));
    }
    void Settled(std::size_t id, const WriteResult& result, bool waiting) override {
        // The settled row is printed by the run's callback above the progress line.
        command_.Above([&] { run_.settled(id, result); });
        // The bell rings only while waiting with --bell, for a result that reached the device, and
        // only when stderr or stdout is a terminal.
        if (waiting && run_.bell && write::WasSent(result)) {
            const Console& console = command_.Out();
            std::ostream& terminal = console.errIsTerminal ? console.err : console.out;
            if (console.errIsTerminal || console.outIsTerminal) terminal << "\a" << std::flush;
        }
    }
    void Warn(const write::RunWarning& w) override {
        switch (w.code) {
            case write::WarningCode::RepliesDropped:
                command_.Warning("kept the first " + std::to_string(ReplyLimit) +
                                 " replies and dropped " + std::to_string(w.count) + " more");
                break;
            case write::WarningCode::ProbeSkipped:
                command_.Warning("address " + w.text +
                                 "; the new addresses were not checked against other hosts");
                break;
            case write::WarningCode::AddressNotProbed:
                command_.Warning("address " + FormatAddress(w.address) +
                                 " was not probed: " + w.text);
                break;
            case write::WarningCode::WritingProtected:
                command_.Warning("device " + FormatMacAddress(w.mac) +
                                 " reports write protection and may ignore the write; " +
                                 LiftWriteProtection);
                break;
            case write::WarningCode::PoolAddressPassedOver:
                command_.Warning(FormatAddress(w.address) + " answered by " +
                                 FormatMacAddress(w.mac) + "; " +
                                 (w.taking ? "taking " + FormatAddress(*w.taking) + " for "
                                           : std::string("no address left for ")) +
                                 FormatMacAddress(w.device));
                break;
            case write::WarningCode::OutcomeNotJournalled:
                command_.Warning("the journal lacks the outcome of " + w.text + " (" +
                                 FormatMacAddress(w.mac) + "): " + w.detail);
                break;
        }
    }
    // The run polls this to learn whether an interrupt was asked for.
    bool StopRequested() override { return InterruptGuard::Requested(); }
    void Finished() override {
        // The progress line exists only once Waiting or Progress has shown something, so there may
        // be nothing to close.
        if (line_) line_->Done();
    }
    void StillWaiting(const std::vector<std::pair<std::size_t, MacAddress>>& rows,
                      bool stopped) override {
        // Rows are named by the run's label when it has one, otherwise by their id plus one.
        if (command_.quiet) return;
        std::string line = std::to_string(rows.size()) + " row(s) still waiting for their device";
        line +=
            stopped || InterruptGuard::Requested() ? " when interrupted:" : " when the wait ended:";
        for (const auto& [id, mac] : rows)
            line += " " + (run_.label ? run_.label(id) : std::to_string(id + 1)) + " (" +
                    FormatMacAddress(mac) + ")";
        command_.Out().err << Program << " " << run_.command << ": " << line << "\n";
    }

private:
    // Creates the progress line on first use, so the plain lines printed before it stay as they
    // are.
    ProgressLine& Line() {
        if (!line_) line_.emplace(command_);
        return *line_;
    }

    Command& command_;
    const PlanRun& run_;
    std::optional<ProgressLine> line_;
};

}  // namespace

write::RunOutcome RunPlan(Command& command, Platform& platform, const WriteSettings& settings,
                          const PlanRun& run) {
    // Copies every write setting and the run's own values into the engine's settings.
    write::RunSettings s;
    s.command = run.command;
    s.runId = run.runId;
    s.listenMs = settings.listenMs;
    s.interfaces = settings.interfaces;
    s.retries = settings.retries;
    s.verify = settings.verify;
    s.force = settings.force;
    s.dryRun = settings.dryRun;
    s.journal = settings.journal;
    s.since = run.since;
    s.wait = run.wait;
    s.count = run.count;
    CliRunView view(command, run);
    write::RunOutcome outcome = write::Run(platform, s, *run.request, view);
    // Every end but Done ends the command with a Failure; each of those messages says nothing was
    // sent.
    switch (outcome.end) {
        case write::RunEnd::Done:
            break;
        case write::RunEnd::Stopped:
            throw Failure{InterruptGuard::ExitStatus(), "interrupted; nothing was sent"};
        case write::RunEnd::SearchNotSent:
            throw SearchNotSentFailure(platform);
        case write::RunEnd::Declined:
            // A decline caused by an interrupt exits with the interrupt's status; a plain "no" is
            // a usage status.
            throw Failure{
                InterruptGuard::Requested() ? InterruptGuard::ExitStatus() : int(ExitUsage),
                "not confirmed; nothing was sent"};
        case write::RunEnd::NoJournal:
            throw Failure{ExitNetwork,
                          outcome.text + "; nothing was sent (--no-journal writes without it)"};
    }
    return outcome;
}

// Accepts only "on" or "off"; the error message names the option by the last of its names.
void TakeSwitch(const Command& command, const QCommandLineOption& option, std::uint8_t bit,
                write::SwitchChange& change) {
    if (!command.Parser().isSet(option)) return;
    const std::string value = command.Once(option);
    if (value != "on" && value != "off")
        command.Usage("--" + option.names().constLast().toStdString() + " takes on or off, not '" +
                      value + "'");
    // Either value marks the bit as changed, and only "on" also sets it in the on mask: bit 0x04
    // given "off" sets 0x04 in change and leaves on unchanged.
    change.change |= bit;
    if (value == "on") change.on |= bit;
}

// "1 write" for one, otherwise the plural, so 0 gives "0 writes".
std::string Writes(int count) {
    return std::to_string(count) + (count == 1 ? " write" : " writes");
}

void SayJournalRun(const Command& command, const std::string& runId) {
    const std::string said =
        std::string(Program) + " " + command.Spec().name + ": journal run " + runId;
    const std::string undo = "'kelvaro-cli undo --run " + runId + "' undoes it";
    const Console& console = command.Out();
    // A narrow terminal takes the undo on a line of its own.
    const bool split = console.errIsTerminal && console.columns > 0 &&
                       said.size() + undo.size() + 3 > static_cast<std::size_t>(console.columns);
    console.err << said << (split ? "\n  (" : " (") << undo << ")\n";
}

// requests is held by reference and must outlive the table; number maps a row id to the line shown
// for it. The default keys come from a flat record with a line, so they omit device,
// verified_device and probe.
ResultTable::ResultTable(Command& command, const OutputOptions& output, std::string source,
                         std::vector<WriteRequest>& requests,
                         std::function<int(std::size_t)> number)
    : command_(command),
      output_(output),
      source_(std::move(source)),
      requests_(requests),
      number_(std::move(number)),
      format_(output.Chosen(command)),
      keys_(output.Fields(command, KeysOf(ResultRecord({}, {}, {}, {}, 0, false)))),
      header_(output.Header(command)) {}

// Must be called for each row as it settles, before Finish, which prints the records gathered
// here.
void ResultTable::Settled(std::size_t id, const WriteResult& result, const std::string& runId) {
    // Only the JSON formats carry nested device records and the probe text.
    const bool nested = format_ == Format::Json || format_ == Format::Jsonl;
    const WriteRequest& row = requests_[id];
    // A detail that refers to another row names it by that row's line number.
    const std::string detail = ResultDetail(
        row, result, [&](std::size_t other) { return "line " + std::to_string(number_(other)); });
    // The run id is given only to a row the journal recorded.
    const Record full = ResultRecord(
        row, result, detail, result.journalId.empty() ? std::string() : runId, number_(id), nested);
    Record record = command_.Parser().isSet(*output_.fields) ? SelectFields(full, keys_) : full;
    if (nested) record = Versioned(shape::WriteResult, std::move(record));
    std::ostream& out = command_.Out().out;
    // Table and JSON Lines are printed row by row here; JSON, CSV and TSV wait for Finish.
    const bool streamed = format_ == Format::Table || format_ == Format::Jsonl;
    if (format_ == Format::Jsonl) {
        // Each record goes out as its row settles, into a pipe as well: a reader of JSON Lines
        // acts on each line at once.
        out << JsonObject(record) << "\n" << std::flush;
    } else if (format_ == Format::Table) {
        const Console& console = command_.Out();
        const TableFit fit = OutFit(console);
        // Fixed at 4, the width of the "LINE" heading.
        const std::size_t labelWidth = 4;
        if (fit.width > 0) {
            const TableLayout layout = TerminalLayout(labelWidth, true, fit);
            // The header is printed at most once, before the first row, and only when headers are
            // wanted.
            if (header_ && !headerShown_)
                out << TableLine({"LINE", "MAC", "RESULT", "WRITES", "CHANGE"}, layout);
            headerShown_ = true;
            out << TableLine(
                {std::to_string(number_(id)), FormatMacAddress(row.mac),
                 WriteStatusName(result.status), std::to_string(result.writes),
                 Shown(console, ChangeAndDetail(console, result,
                                                result.status == WriteStatus::WouldWrite
                                                    ? ResultNotes(row, result)
                                                    : detail))},
                layout);
        } else {
            if (header_ && !headerShown_)
                out << StreamLine({"LINE", "MAC", "RESULT", "WRITES", "IP", "GATEWAY", "DETAIL"});
            headerShown_ = true;
            // Address and mask fall back to the result's target as in ResultRecord; the gateway is
            // shown only from the request.
            const std::optional<Ipv4Address> ip =
                row.ip ? row.ip : (result.target ? std::optional(result.target->ip) : std::nullopt);
            const std::optional<Ipv4Address> mask =
                row.mask ? row.mask
                         : (result.target ? std::optional(result.target->mask) : std::nullopt);
            // Written in blocks into a pipe or a file; a terminal takes each line as it ends.
            out << StreamLine({std::to_string(number_(id)), FormatMacAddress(row.mac),
                               WriteStatusName(result.status), std::to_string(result.writes),
                               ip && mask ? AddressWithPrefix(*ip, *mask) : "-",
                               row.gateway ? FormatAddress(*row.gateway) : "-",
                               Shown(console, detail)});
        }
    }
    // A row that standard output did not take is told where the person can still see it.
    if (streamed && OutputLost())
        command_.Out().err << Program << " " << command_.Spec().name << ": " << source_ << ":"
                           << number_(id) << ": " << FormatMacAddress(row.mac) << ": "
                           << WriteStatusName(result.status)
                           << (detail.empty() ? "" : ": " + ForTerminal(detail)) << "\n";
    // Records are indexed by row id, so rows may settle in any order; a row that never settles
    // leaves an empty slot that Finish skips.
    if (records_.size() <= id) records_.resize(id + 1);
    records_[id] = std::move(record);
}

int ResultTable::Finish(const write::RunOutcome& outcome, const std::string& runId) {
    const std::vector<WriteResult>& results = outcome.results;
    std::ostream& out = command_.Out().out;
    std::vector<Record> done;
    // Gathers the settled records in row-id order, skipping empty slots.
    for (auto& r : records_)
        if (r) done.push_back(*r);
    if (format_ == Format::Json) out << FormatJson(done);
    if (format_ == Format::Csv) out << FormatCsv(keys_, Shown(command_.Out(), done), header_);
    if (format_ == Format::Tsv) out << FormatTsv(keys_, Shown(command_.Out(), done), header_);
    const std::string name = command_.Spec().name;
    const bool anyJournalled = std::any_of(results.begin(), results.end(),
                                           [](const auto& r) { return !r.journalId.empty(); });
    // The journal run and its undo command are named only in table format, not under quiet, and
    // only when at least one row was journalled.
    if (anyJournalled && format_ == Format::Table && !command_.quiet) {
        SayJournalRun(command_, runId);
    }
    const int status = RunStatus(outcome);
    if (status != ExitSuccess && !command_.quiet) {
        std::size_t failed = 0;
        // Counts rows by RowStatus alone, so a refused row counts as not done even in a run that
        // sent others.
        for (const WriteResult& r : results) failed += RowStatus(r) != 0;
        if (failed == 0)
            command_.Out().err << Program << " " << name << ": interrupted; the " << results.size()
                               << " row(s) so far are done\n";
        else
            command_.Out().err << Program << " " << name << ": " << failed << " of "
                               << results.size() << " row(s) not done"
                               << (InterruptGuard::Requested() ? " (interrupted)" : "") << "\n";
    }
    return status;
}

// Builds, for WritePlan, a plan of the dry-run rows that would be written, those reporting write
// protection included, pairing each request with the result at the same index and stopping at the
// shorter of the two.
std::string PlanOfDryRun(const std::vector<WriteRequest>& requests,
                         const std::vector<WriteResult>& results) {
    std::vector<PlanRow> rows;
    for (std::size_t i = 0; i < requests.size() && i < results.size(); ++i) {
        const WriteResult& r = results[i];
        if (r.status != WriteStatus::WouldWrite && r.status != WriteStatus::WriteProtected)
            continue;
        // A row with no resolved target has no address to put in the plan.
        if (!r.target) continue;
        PlanRow row;
        row.mac = requests[i].mac;
        row.ip = r.target->ip;
        row.mask = r.target->mask;
        // The address and mask are the ones the dry run resolved; the gateway is taken from the
        // request as given.
        row.gateway = requests[i].gateway;
        rows.push_back(row);
    }
    return WritePlan(rows);
}

}  // namespace kelvaro::cli
