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

constexpr int MaxRetries = 10;

}  // namespace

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
         "another host on the segment or this machine holds."});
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
    settings.retries = command.Number(*retries, write::DefaultRetries, 0, MaxRetries);
    settings.verify = !command.Parser().isSet(*noVerify);
    settings.force = command.Parser().isSet(*force);
    settings.dryRun = command.Parser().isSet(*dryRun);
    settings.journal = !settings.dryRun && !command.Parser().isSet(*noJournal);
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
}

std::optional<std::chrono::milliseconds> WaitOptions::Wait(const Command& command) const {
    if (!command.Parser().isSet(*wait)) return std::nullopt;
    std::string problem;
    const auto duration = ParseWaitDuration(command.Once(*wait), &problem);
    if (!duration) command.Usage(problem);
    return std::chrono::duration_cast<std::chrono::milliseconds>(*duration);
}

bool WaitOptions::Bell(const Command& command) const { return command.Parser().isSet(*bell); }

std::string JournalPath() {
    try {
        return journal::Journal::DefaultPath();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, std::string(error.what()) +
                                       "; nothing was sent (--no-journal writes without it)"};
    }
}

namespace {

FieldValue TextOrNone(const std::string& text) {
    FieldValue value;
    if (!text.empty()) value.emplace<std::string>(text);
    return value;
}

FieldValue AddressOrNone(const std::optional<Ipv4Address>& address) {
    return address ? FieldValue{FormatAddress(*address)} : FieldValue{};
}

NestedRecord DeviceFields(const std::optional<DeviceRow>& row) {
    if (!row) return nullptr;
    return std::make_shared<const Record>(RowFields(*row));
}

}  // namespace

// One result as every format shows it; `line` leads the record of a plan row.
Record ResultRecord(const WriteRequest& request, const WriteResult& result,
                    const std::string& detail, const std::string& runId, std::optional<int> line,
                    bool nested) {
    const std::optional<Ipv4Address> ip =
        request.ip ? request.ip : (result.target ? std::optional(result.target->ip) : std::nullopt);
    const std::optional<Ipv4Address> mask =
        request.mask ? request.mask
                     : (result.target ? std::optional(result.target->mask) : std::nullopt);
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
    if (nested) record.push_back({"probe", TextOrNone(result.probe)});
    if (!nested) record.erase(record.begin() + 8, record.begin() + 10);
    if (!line) record.erase(record.begin());
    return record;
}

std::vector<std::string> KeysOf(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

// A row's exit status: a dry run sends nothing, so that a device that would ignore the write
// counts as a row that cannot be done (2), never as a failed send.
int RowStatus(const WriteResult& result) {
    if (result.status == WriteStatus::WriteProtected) return ExitUsage;
    return write::WriteStatusExit(result.status);
}

// The worst outcome of a run: 4, then 3, then 2 (only when nothing at all was sent: a refused
// row in a run that sent others counts as 1), then 1; a journal that lacks an outcome makes it
// 3 at least; an interrupt overrides them all.
int RunStatus(const std::vector<WriteResult>& results) {
    const bool anySent = std::any_of(results.begin(), results.end(),
                                     [](const WriteResult& r) { return write::WasSent(r); });
    // The row statuses 0 to 4 rank as their numbers.
    int status = ExitSuccess;
    for (const WriteResult& r : results) {
        int s = RowStatus(r);
        if (s == ExitUsage && anySent) s = ExitNothingFound;
        if (!r.journalWarning.empty()) s = std::max(s, static_cast<int>(ExitNetwork));
        status = std::max(status, s);
    }
    const int interrupted = InterruptGuard::ExitStatus();
    return interrupted != 0 ? interrupted : status;
}

// Where this user's journal ends now; nothing when there is no journal to look at.
std::optional<journal::JournalMark> JournalEnd() {
    try {
        return journal::Journal(journal::Journal::DefaultPath()).Mark();
    } catch (const journal::JournalError&) {
        return std::nullopt;
    }
}

namespace {

// A table whose columns are fixed, so that each row can be printed as soon as it settles.
std::string FixedLine(const std::vector<std::string>& cells,
                      const std::vector<std::size_t>& widths) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i < widths.size() && i + 1 < cells.size() && cells[i].size() < widths[i] + 2)
            line += std::string(widths[i] + 2 - cells[i].size(), ' ');
        else if (i + 1 < cells.size())
            line += "  ";
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
}

std::string StreamLine(const std::vector<std::string>& cells) {
    return FixedLine(cells, {5, 17, 16, 7, 18, 15});
}

// The plan's rows before they are carried out: the result table without its writes.
std::string PreviewLine(const std::vector<std::string>& cells) {
    return FixedLine(cells, {5, 17, 16, 18, 15});
}

// Whether a person at the terminal is asked before a write of several devices.
bool AsksFirst(const Command& command, const ConfirmOptions& confirm) {
    const Console& console = command.Out();
    return !command.Parser().isSet(*confirm.yes) && console.in != nullptr && console.inIsTerminal &&
           (console.errIsTerminal || console.outIsTerminal);
}

// A row that waits for its device while the run waits: not found yet, or a partner that is to
// make way for it has not answered yet.
bool Waits(const WriteResult& result) {
    return result.status == WriteStatus::NotFound ||
           (result.status == WriteStatus::AddressConflict &&
            result.reason == Reason::PartnerAbsent);
}

// What the probe of a plan's new addresses tells the person: once that it was skipped and why,
// each address it could not ask for, and in a dry run what it heard.
void ReportProbe(const Command& command, const write::ProbedPlan& probed, bool dryRun,
                 bool& skipSaid) {
    if (!probed.probed) return;
    if (!probed.probe.skipped.empty()) {
        if (!skipSaid)
            command.Warning("address " + probed.probe.skipped +
                            "; the new addresses were not checked against other hosts");
        skipSaid = true;
        return;
    }
    std::size_t free = 0;
    for (const ProbeAnswer& answer : probed.probe.answers) {
        if (!answer.notProbed.empty())
            command.Warning("address " + FormatAddress(answer.target.address) +
                            " was not probed: " + answer.notProbed);
        else if (answer.claimedBy.empty())
            ++free;
    }
    if (!dryRun || command.quiet) return;
    std::string line = "address probe: " + std::to_string(free) + " new address(es) free";
    for (const HeldAddress& held : probed.held)
        line +=
            "; " + FormatAddress(held.target.address) + " held by " + FormatMacAddress(held.heldBy);
    command.Above([&] {
        command.Out().err << Program << " " << command.Spec().name << ": " << ForTerminal(line)
                          << "\n";
    });
}

// "9:05" or "1:02:03".
std::string TimeLeft(std::int64_t ms) {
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

bool ShowAndAsk(const Command& command, const ConfirmOptions& confirm, const Planned& planned,
                const std::function<std::string(std::size_t)>& label, bool waiting) {
    const write::Plan& plan = planned.probed.plan;
    const std::size_t count = waiting ? plan.rows.size() : plan.ToSend();
    if ((count <= 1 && !planned.open) || !AsksFirst(command, confirm)) return true;
    std::ostream& shown = command.Out().errIsTerminal ? command.Out().err : command.Out().out;
    shown << PreviewLine({"LINE", "MAC", "PLAN", "IP", "GATEWAY", "DETAIL"});
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const WriteResult& r = plan.results[i];
        const std::string detail = r.status == WriteStatus::WouldWrite
                                       ? ResultNotes(plan.rows[i], r)
                                       : ResultDetail(plan.rows[i], r);
        shown << PreviewLine(
            {label(planned.ids[i]), FormatMacAddress(plan.rows[i].mac), WriteStatusName(r.status),
             r.target ? AddressWithPrefix(r.target->ip, r.target->mask) : "-",
             r.target ? FormatAddress(r.target->gateway) : "-", ForTerminal(detail)});
    }
    std::string question = "Write " + std::to_string(count) + " devices?";
    if (waiting)
        question = planned.open
                       ? "Write each device as it answers?"
                       : "Write " + std::to_string(count) + " devices, each as it answers?";
    return confirm.Confirmed(command, question);
}

std::function<Planned(const SearchOutcome&, const write::PlanSettings&, const Settled&,
                      write::ProbeAhead*)>
FixedRows(const std::vector<WriteRequest>& rows, Platform& platform) {
    return [&rows, &platform](const SearchOutcome& found, const write::PlanSettings& settings,
                              const Settled& settled, write::ProbeAhead* ahead) {
        Planned planned;
        std::vector<WriteRequest> left;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i < settled.size() && settled[i]) continue;
            left.push_back(rows[i]);
            planned.ids.push_back(i);
        }
        planned.probed =
            write::MakeProbedPlan(left, found, settings, platform.link, platform.clock, ahead);
        return planned;
    };
}

std::vector<WriteResult> RunPlan(Command& command, Platform& platform,
                                 const WriteSettings& settings, const PlanRun& run) {
    const bool waiting = run.wait.has_value() && !settings.dryRun;
    const std::int64_t deadline = waiting ? platform.clock.NowMs() + run.wait->count() : 0;
    // Whatever another run journals from here on may change a device this plan is made for.
    std::optional<journal::JournalMark> since =
        run.since ? run.since : (settings.journal ? JournalEnd() : std::nullopt);
    std::optional<journal::RunJournal> journal;
    Settled settled;
    std::map<std::size_t, std::pair<WriteRequest, WriteResult>> pending;  // waiting, by id
    bool skipSaid = false;
    std::size_t written = 0;
    // From the first carry on: the first search, the plan and the question go as plain lines.
    std::optional<ProgressLine> progress;
    const auto settle = [&](std::size_t id, const WriteResult& result) {
        if (settled.size() <= id) settled.resize(id + 1);
        settled[id] = result;
        pending.erase(id);
        written += write::WasSent(result) ? 1 : 0;
        command.Above([&] { run.settled(id, result); });
        if (waiting && run.bell && write::WasSent(result)) {
            std::ostream& terminal =
                command.Out().errIsTerminal ? command.Out().err : command.Out().out;
            if (command.Out().errIsTerminal || command.Out().outIsTerminal)
                terminal << "\a" << std::flush;
        }
    };

    for (bool first = true;; first = false) {
        if (!first) {
            // Each search looks afresh: what other runs journal after it is what counts.
            if (settings.journal && !settings.force) since = JournalEnd();
            progress->Show("waiting for " +
                           (pending.empty() ? std::string("devices")
                                            : std::to_string(pending.size()) + " device(s)") +
                           ": " + std::to_string(written) + " written, " +
                           TimeLeft(deadline - platform.clock.NowMs()) + " left");
        }
        // The first search's rows are probed while it listens.
        std::optional<write::ProbeAhead> ahead;
        if (first && run.probeAhead != nullptr)
            ahead.emplace(platform, platform.clock, *run.probeAhead, settings.interfaces,
                          settings.force);
        SearchOutcome found;
        try {
            found =
                RunSearch(command, platform, settings.listenMs, settings.interfaces, false, first);
        } catch (const Failure&) {
            // An interrupt during a later search ends the wait; the rows done so far stand.
            if (first || !InterruptGuard::Requested()) throw;
            break;
        }
        const Planned planned = run.plan(found, {settings.force, settings.dryRun, {}}, settled,
                                         ahead ? &*ahead : nullptr);
        const write::Plan& plan = planned.probed.plan;
        ReportProbe(command, planned.probed, settings.dryRun, skipSaid);
        const std::string probe = !planned.probed.probed                 ? ""
                                  : planned.probed.probe.skipped.empty() ? "ran"
                                                                         : "skipped";
        const auto probed = [&](WriteResult r) {
            r.probe = probe;
            return r;
        };
        if (settings.dryRun) {
            for (std::size_t k = 0; k < plan.rows.size(); ++k)
                settle(planned.ids[k], probed(plan.results[k]));
            break;
        }
        if (first && run.confirm && !run.confirm(planned))
            throw Failure{
                InterruptGuard::Requested() ? InterruptGuard::ExitStatus() : int(ExitUsage),
                "not confirmed; nothing was sent"};
        if (!journal && settings.journal && plan.ToSend() > 0) {
            journal.emplace(JournalPath(), "cli", run.command, run.runId);
            // A held lock is waited for as long as an interrupt allows, and a while at most.
            journal->SetLockWait({journal::LockWait::DefaultMs, InterruptGuard::Requested});
        }
        if (journal && since && !settings.force) journal->WatchSince(*since);
        if (!progress) progress.emplace(command);
        write::CarrySettings carry;
        carry.listenMs = settings.listenMs;
        carry.interfaces = settings.interfaces;
        carry.retries = settings.retries;
        carry.verify = settings.verify;
        write::CarryHooks hooks;
        hooks.settled = [&](std::size_t k, const WriteResult& r) {
            if (waiting && Waits(r)) {
                pending[planned.ids[k]] = {plan.rows[k], probed(r)};
                return;
            }
            settle(planned.ids[k], probed(r));
        };
        hooks.stopRequested = InterruptGuard::Requested;
        hooks.journal = journal ? &*journal : nullptr;
        hooks.writingProtected = [&](std::size_t k) {
            command.Warning("device " + FormatMacAddress(plan.rows[k].mac) +
                            " reports write protection and may ignore the write; " +
                            LiftWriteProtection);
        };
        hooks.progress = [&](const write::Progress& p) {
            progress->Show(std::to_string(p.written) + "/" + std::to_string(p.total) +
                           " written, " + std::to_string(p.verified) + " verified" +
                           (p.verifying ? ", verifying" : "") +
                           (p.attempt > 1 ? " (attempt " + std::to_string(p.attempt) + ")" : ""));
        };
        const std::vector<WriteResult> results = write::Carry(platform, plan, carry, hooks);
        for (std::size_t k = 0; k < results.size(); ++k)
            if (!results[k].journalWarning.empty())
                command.Warning("the journal lacks the outcome of " + results[k].journalId + " (" +
                                FormatMacAddress(plan.rows[k].mac) +
                                "): " + results[k].journalWarning);
        if (!waiting || InterruptGuard::Requested()) break;
        if (pending.empty() && !planned.open) break;
        if (platform.clock.NowMs() >= deadline) break;
    }
    if (progress) progress->Done();

    // Rows whose device never answered end as the last search left them.
    if (!pending.empty() && !command.quiet) {
        std::string line =
            std::to_string(pending.size()) + " row(s) still waiting for their device";
        line += InterruptGuard::Requested() ? " when interrupted:" : " when the wait ended:";
        for (const auto& [id, row] : pending)
            line += " " + (run.label ? run.label(id) : std::to_string(id + 1)) + " (" +
                    FormatMacAddress(row.first.mac) + ")";
        command.Out().err << Program << " " << run.command << ": " << line << "\n";
    }
    while (!pending.empty()) {
        const auto [id, row] = *pending.begin();
        settle(id, row.second);
    }
    std::vector<WriteResult> results;
    for (const auto& r : settled) results.push_back(r.value_or(WriteResult{}));
    return results;
}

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

void ResultTable::Settled(std::size_t id, const WriteResult& result, const std::string& runId) {
    const bool nested = format_ == Format::Json || format_ == Format::Jsonl;
    const WriteRequest& row = requests_[id];
    const std::string detail = ResultDetail(
        row, result, [&](std::size_t other) { return "line " + std::to_string(number_(other)); });
    const Record full = ResultRecord(
        row, result, detail, result.journalId.empty() ? std::string() : runId, number_(id), nested);
    Record record = command_.Parser().isSet(*output_.fields) ? SelectFields(full, keys_) : full;
    std::ostream& out = command_.Out().out;
    const bool streamed = format_ == Format::Table || format_ == Format::Jsonl;
    if (format_ == Format::Jsonl) {
        out << JsonObject(record) << "\n" << std::flush;
    } else if (format_ == Format::Table) {
        if (header_ && !headerShown_)
            out << StreamLine({"LINE", "MAC", "RESULT", "WRITES", "IP", "GATEWAY", "DETAIL"});
        headerShown_ = true;
        const std::optional<Ipv4Address> ip =
            row.ip ? row.ip : (result.target ? std::optional(result.target->ip) : std::nullopt);
        const std::optional<Ipv4Address> mask =
            row.mask ? row.mask
                     : (result.target ? std::optional(result.target->mask) : std::nullopt);
        out << StreamLine({std::to_string(number_(id)), FormatMacAddress(row.mac),
                           WriteStatusName(result.status), std::to_string(result.writes),
                           ip && mask ? AddressWithPrefix(*ip, *mask) : "-",
                           row.gateway ? FormatAddress(*row.gateway) : "-",
                           Shown(command_.Out(), detail)})
            << std::flush;
    }
    // A row that standard output did not take is told where the person can still see it.
    if (streamed && OutputLost())
        command_.Out().err << Program << " " << command_.Spec().name << ": " << source_ << ":"
                           << number_(id) << ": " << FormatMacAddress(row.mac) << ": "
                           << WriteStatusName(result.status)
                           << (detail.empty() ? "" : ": " + ForTerminal(detail)) << "\n";
    if (records_.size() <= id) records_.resize(id + 1);
    records_[id] = std::move(record);
}

int ResultTable::Finish(const std::vector<WriteResult>& results, const std::string& runId) {
    std::ostream& out = command_.Out().out;
    std::vector<Record> done;
    for (auto& r : records_)
        if (r) done.push_back(*r);
    if (format_ == Format::Json) out << FormatJson(done);
    if (format_ == Format::Csv) out << FormatCsv(keys_, Shown(command_.Out(), done), header_);
    if (format_ == Format::Tsv) out << FormatTsv(keys_, Shown(command_.Out(), done), header_);
    const std::string name = command_.Spec().name;
    const bool anyJournalled = std::any_of(results.begin(), results.end(),
                                           [](const auto& r) { return !r.journalId.empty(); });
    if (anyJournalled && format_ == Format::Table && !command_.quiet)
        command_.Out().err << Program << " " << name << ": journal run " << runId
                           << " ('kelvaro-cli undo --run " << runId << "' undoes it)\n";
    const int status = RunStatus(results);
    if (status != ExitSuccess && !command_.quiet) {
        std::size_t failed = 0;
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

std::string PlanOfDryRun(const std::vector<WriteRequest>& requests,
                         const std::vector<WriteResult>& results) {
    std::vector<PlanRow> rows;
    for (std::size_t i = 0; i < requests.size() && i < results.size(); ++i) {
        const WriteResult& r = results[i];
        if (r.status != WriteStatus::WouldWrite && r.status != WriteStatus::WriteProtected)
            continue;
        if (!r.target) continue;
        PlanRow row;
        row.mac = requests[i].mac;
        row.ip = r.target->ip;
        row.mask = r.target->mask;
        row.gateway = requests[i].gateway;
        rows.push_back(row);
    }
    return WritePlan(rows);
}

}  // namespace kelvaro::cli
