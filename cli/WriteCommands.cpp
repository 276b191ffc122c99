// kelvaro-cli set, apply and undo: the faces of the write layer's plans. A set is a plan of one
// row, an apply a plan read from CSV, an undo a plan built from the journal; each is searched,
// planned, shown as a dry run or carried out, and its results worded here.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CommandTable.h"
#include "HistoryCommand.h"
#include "Plan.h"
#include "PlanProblems.h"
#include "RunJournal.h"
#include "StandardOutput.h"
#include "Transaction.h"
#include "Undo.h"
#include "WritePlan.h"
#include "WriteText.h"

namespace kelvaro::cli {

constexpr std::size_t MaxPlanBytes = 1 << 20;

namespace {

using write::Reason;
using write::WriteRequest;
using write::WriteResult;
using write::WriteStatus;

constexpr int MaxRetries = 10;

struct WriteSettings {
    int listenMs = SearchListenMs;
    std::vector<std::string> interfaces;
    int retries = write::DefaultRetries;
    bool verify = true;
    bool force = false;
    bool dryRun = false;
    bool journal = true;
};

struct WriteOptions {
    SearchOptions search;
    NarrationOptions narration;
    const QCommandLineOption* noVerify = nullptr;
    const QCommandLineOption* retries = nullptr;
    const QCommandLineOption* force = nullptr;
    const QCommandLineOption* dryRun = nullptr;
    const QCommandLineOption* noJournal = nullptr;

    void Declare(Command& command) {
        search.Declare(command);
        noVerify =
            &command.Add({"no-verify", "Send the write without searching again to check it."});
        retries = &command.Add({"retries",
                                "Write again up to N times while the device does not report the "
                                "new values (default 2).",
                                "N"});
        force = &command.Add(
            {"force",
             "Write values that the checks refuse: special addresses and masks, a network or "
             "broadcast address, a gateway outside the subnet, an address that another device "
             "or this machine holds."});
        dryRun = &command.Add({"dry-run",
                               "Search (read-only) and report what would be written; send no "
                               "write."});
        noJournal = &command.Add({"no-journal", "Write even when the journal cannot be kept."});
        narration.Declare(command);
    }

    WriteSettings Settings(Command& command, Platform& platform) const {
        narration.Apply(command);
        WriteSettings settings;
        settings.listenMs = search.ListenMs(command);
        settings.retries = command.Number(*retries, write::DefaultRetries, 0, MaxRetries);
        settings.verify = !command.Parser().isSet(*noVerify);
        settings.force = command.Parser().isSet(*force);
        settings.dryRun = command.Parser().isSet(*dryRun);
        settings.journal = !settings.dryRun && !command.Parser().isSet(*noJournal);
        settings.interfaces = search.Interfaces(command, platform);
        return settings;
    }
};

// The journal of this user, or a Failure (exit 3) that names why there is none.
std::string JournalPath() {
    try {
        return journal::Journal::DefaultPath();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, std::string(error.what()) +
                                       "; nothing was sent (--no-journal writes without it)"};
    }
}

// The values a row asks for; a value it leaves to the device as the device reports it.
std::string Values(const WriteRequest& row, const WriteResult& result) {
    const auto shown = [&](const std::optional<Ipv4Address>& asked,
                           Ipv4Address write::Target::*member) {
        if (asked) return FormatAddress(*asked);
        return result.target ? FormatAddress((*result.target).*member) : std::string("unchanged");
    };
    return shown(row.ip, &write::Target::ip) + " mask " + shown(row.mask, &write::Target::mask) +
           " gateway " + (row.gateway ? FormatAddress(*row.gateway) : std::string("unchanged"));
}

std::string Writes(int count) {
    return std::to_string(count) + (count == 1 ? " write" : " writes");
}

// Text, or no value when empty.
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

// What a face does around the write layer's plan: one search, the plan, then a dry run's results
// or the plan carried out, with the journal of the run.
struct PlanRun {
    const char* command;  // "set", "apply", "undo"
    std::string runId;    // empty for a single write
    std::function<void(std::size_t, const WriteResult&)> settled;
    // Asked once the plan stands, before anything is journalled or sent: false sends nothing.
    std::function<bool(const write::Plan&)> confirm;
    // Where the journal ended when the run began to look (an undo: before it read the journal);
    // taken before the search when not given.
    std::optional<journal::JournalMark> since;
};

// Where this user's journal ends now; nothing when there is no journal to look at.
std::optional<journal::JournalMark> JournalEnd() {
    try {
        return journal::Journal(journal::Journal::DefaultPath()).Mark();
    } catch (const journal::JournalError&) {
        return std::nullopt;
    }
}

std::string StreamLine(const std::vector<std::string>& cells);
std::string PreviewLine(const std::vector<std::string>& cells);

// Whether a person at the terminal is asked before a write of several devices.
bool AsksFirst(const Command& command, const ConfirmOptions& confirm) {
    const Console& console = command.Out();
    return !command.Parser().isSet(*confirm.yes) && console.in != nullptr && console.inIsTerminal &&
           (console.errIsTerminal || console.outIsTerminal);
}

// The plan as a dry run shows it, then the question; for apply and undo --run. One device is
// written without asking.
bool ShowAndAsk(const Command& command, const ConfirmOptions& confirm, const write::Plan& plan,
                const std::function<std::string(std::size_t)>& label) {
    const std::size_t count = plan.ToSend();
    if (count <= 1 || !AsksFirst(command, confirm)) return true;
    std::ostream& shown = command.Out().errIsTerminal ? command.Out().err : command.Out().out;
    shown << PreviewLine({"LINE", "MAC", "PLAN", "IP", "GATEWAY", "DETAIL"});
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const WriteResult& r = plan.results[i];
        const std::string detail =
            r.status == WriteStatus::WouldWrite ? "" : ResultDetail(plan.rows[i], r);
        shown << PreviewLine(
            {label(i), FormatMacAddress(plan.rows[i].mac), WriteStatusName(r.status),
             r.target ? AddressWithPrefix(r.target->ip, r.target->mask) : "-",
             r.target ? FormatAddress(r.target->gateway) : "-", ForTerminal(detail)});
    }
    return confirm.Confirmed(command, "Write " + std::to_string(count) + " devices?");
}

std::vector<WriteResult> RunPlan(Command& command, Platform& platform,
                                 const std::vector<WriteRequest>& rows,
                                 const WriteSettings& settings, const PlanRun& run) {
    // Whatever another run journals from here on may change a device this plan is made for.
    const std::optional<journal::JournalMark> since =
        run.since ? run.since : (settings.journal ? JournalEnd() : std::nullopt);
    const SearchOutcome found =
        RunSearch(command, platform, settings.listenMs, settings.interfaces);
    const write::Plan plan = write::MakePlan(rows, found, {settings.force, settings.dryRun});
    if (settings.dryRun) {
        for (std::size_t i = 0; i < rows.size(); ++i) run.settled(i, plan.results[i]);
        return plan.results;
    }
    if (run.confirm && !run.confirm(plan))
        throw Failure{InterruptGuard::Requested() ? InterruptGuard::ExitStatus() : int(ExitUsage),
                      "not confirmed; nothing was sent"};
    std::optional<journal::RunJournal> journal;
    if (settings.journal && plan.ToSend() > 0)
        journal.emplace(JournalPath(), "cli", run.command, run.runId);
    // A held lock is waited for as long as an interrupt allows, and a while at most.
    if (journal) journal->SetLockWait({journal::LockWait::DefaultMs, InterruptGuard::Requested});
    if (journal && since && !settings.force) journal->WatchSince(*since);
    write::CarrySettings carry;
    carry.listenMs = settings.listenMs;
    carry.interfaces = settings.interfaces;
    carry.retries = settings.retries;
    carry.verify = settings.verify;
    ProgressLine progress(command);
    write::CarryHooks hooks;
    hooks.settled = [&](std::size_t i, const WriteResult& r) {
        command.Above([&] { run.settled(i, r); });
    };
    hooks.stopRequested = InterruptGuard::Requested;
    hooks.journal = journal ? &*journal : nullptr;
    hooks.writingProtected = [&](std::size_t i) {
        command.Warning("device " + FormatMacAddress(rows[i].mac) +
                        " reports write protection and may ignore the write; " +
                        LiftWriteProtection);
    };
    hooks.progress = [&](const write::Progress& p) {
        progress.Show(std::to_string(p.written) + "/" + std::to_string(p.total) + " written, " +
                      std::to_string(p.verified) + " verified" +
                      (p.verifying ? ", verifying" : "") +
                      (p.attempt > 1 ? " (attempt " + std::to_string(p.attempt) + ")" : ""));
    };
    std::vector<WriteResult> results = write::Carry(platform, plan, carry, hooks);
    progress.Done();
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].journalWarning.empty())
            command.Warning("the journal lacks the outcome of " + results[i].journalId + " (" +
                            FormatMacAddress(rows[i].mac) + "): " + results[i].journalWarning);
    return results;
}

// ---- set ----------------------------------------------------------------------------------

struct SetOptions {
    WriteOptions write;
    const QCommandLineOption* ip = nullptr;
    const QCommandLineOption* mask = nullptr;
    const QCommandLineOption* gateway = nullptr;
    const QCommandLineOption* dhcp = nullptr;
    const QCommandLineOption* autoIp = nullptr;
    const QCommandLineOption* ipGleaning = nullptr;
    OutputOptions output;
};

// "on" or "off" for a switch, into `change`.
void TakeSwitch(const Command& command, const QCommandLineOption& option, std::uint8_t bit,
                write::SwitchChange& change) {
    if (!command.Parser().isSet(option)) return;
    const std::string value = command.Once(option);
    if (value != "on" && value != "off")
        command.Usage("--" + option.names().constLast().toStdString() + " takes on or off, not '" +
                      value + "'");
    change.change |= bit;
    if (value == "on") change.on |= bit;
}

SetOptions DeclareSet(Command& command) {
    SetOptions o;
    command.AddOperand("MAC", "The device's MAC address, as search lists it.");
    command.operandCompleters.push_back([](Platform&) { return RememberedMacs(); });
    o.ip = &command.Add({"ip", "The address after reboot.", "A"});
    o.mask = &command.Add({"mask", "The subnet mask after reboot.", "M"});
    o.gateway = &command.Add(
        {"gateway", "The gateway after reboot (default: the device keeps its own).", "G"});
    o.dhcp =
        &command.Add({"dhcp", "Turn the device's DHCP switch on or off after reboot.", "on|off"});
    o.autoIp = &command.Add({"autoip",
                             "Turn the device's AutoIP (link-local) switch on or off after reboot.",
                             "on|off"});
    o.ipGleaning = &command.Add(
        {"ip-gleaning", "Turn the device's IP gleaning switch on or off after reboot.", "on|off"});
    for (const char* name : {"dhcp", "autoip", "ip-gleaning"})
        command.valueCompleters[name] = [](Platform&) {
            return std::vector<std::string>{"on", "off"};
        };
    o.write.Declare(command);
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

void DescribeSet(Command& command) { DeclareSet(command); }

// The table format's one line for a result: success on stdout, anything else on stderr.
void ReportSetLine(const Command& command, const WriteRequest& request, const WriteResult& result,
                   const std::string& detail) {
    const std::string mac = FormatMacAddress(request.mac);
    const std::string values = Values(request, result);
    std::ostream& out = command.Out().out;
    switch (result.status) {
        case WriteStatus::Verified:
            out << "verified: " << mac << " reports after-reboot " << values << " ("
                << Writes(result.writes) << ")\n";
            return;
        case WriteStatus::Written:
            out << "written: " << mac << " was sent " << values << " (" << Writes(result.writes)
                << "); not verified (--no-verify)\n";
            return;
        case WriteStatus::Unchanged:
            out << "unchanged: " << mac << " already reports after-reboot " << values
                << "; nothing was sent\n";
            return;
        case WriteStatus::WouldWrite:
            out << "would write: " << mac << " after-reboot " << values
                << "; nothing was sent (--dry-run)\n";
            return;
        default:
            break;
    }
    std::string text = WriteStatusName(result.status);
    std::replace(text.begin(), text.end(), '_', ' ');
    const bool saysNothingSent = detail.find("nothing was sent") != std::string::npos ||
                                 detail.find("not sent") != std::string::npos;
    command.Out().err << Program << " " << command.Spec().name << ": " << text << ": " << mac
                      << ": " << ForTerminal(detail)
                      << (write::WasSent(result) || saysNothingSent ? "" : "; nothing was sent")
                      << "\n";
}

int RunSet(Command& command, Platform& platform, const QStringList& arguments) {
    const SetOptions o = DeclareSet(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(1);

    WriteRequest request;
    const std::string macText = positional.front().toStdString();
    const auto mac = ParseMacAddress(macText);
    if (!mac) command.Usage("'" + macText + "' is not a MAC address like 00:1A:2B:3C:4D:5E");
    request.mac = *mac;
    TakeSwitch(command, *o.dhcp, flag::Dhcp, request.switches);
    TakeSwitch(command, *o.autoIp, flag::AutoIp, request.switches);
    TakeSwitch(command, *o.ipGleaning, flag::IpGleaning, request.switches);
    // With a switch to set, the address and mask may stay as the device has them.
    const bool switches = request.switches.change != 0;
    if (!switches && !command.Parser().isSet(*o.ip)) command.Usage("--ip is missing");
    if (!switches && !command.Parser().isSet(*o.mask)) command.Usage("--mask is missing");
    if (command.Parser().isSet(*o.ip) != command.Parser().isSet(*o.mask))
        command.Usage(command.Parser().isSet(*o.ip) ? "--mask is missing" : "--ip is missing");
    if (command.Parser().isSet(*o.ip)) request.ip = command.Address("address", command.Once(*o.ip));
    if (command.Parser().isSet(*o.mask))
        request.mask = command.Address("mask", command.Once(*o.mask));
    if (command.Parser().isSet(*o.gateway))
        request.gateway = command.Address("gateway", command.Once(*o.gateway));
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    const auto report = [&](const WriteResult& result) {
        const std::string detail = ResultDetail(request, result);
        if (format != Format::Table) {
            command.Out().out << JsonObject(ResultRecord(request, result, detail, {}, {}, true))
                              << "\n";
            if (RowStatus(result) != ExitSuccess)
                command.Out().err << Program << " " << command.Spec().name << ": "
                                  << WriteStatusName(result.status) << ": " << ForTerminal(detail)
                                  << "\n";
        } else {
            ReportSetLine(command, request, result, detail);
        }
    };

    // Values that break a rule are refused before anything is sent, the search included.
    const auto problems = write::CheckRows({request}, settings.force);
    if (!problems.empty()) {
        WriteResult refused;
        refused.status = WriteStatus::Refused;
        refused.reason = problems.front().reason;
        refused.text = problems.front().text;
        report(refused);
        return ExitUsage;
    }

    InterruptGuard interrupts;
    std::optional<WriteResult> result;
    RunPlan(command, platform, {request}, settings,
            {"set", {}, [&](std::size_t, const WriteResult& r) { result = r; }, {}, {}});
    report(*result);
    return RunStatus({*result});
}

// ---- apply --------------------------------------------------------------------------------

struct ApplyOptions {
    WriteOptions write;
    ConfirmOptions confirm;
    OutputOptions output;
};

ApplyOptions DeclareApply(Command& command) {
    ApplyOptions o;
    command.AddOperand("PLAN",
                       "CSV file with the columns mac, ip, mask and gateway, and optionally "
                       "interface ('-': stdin).");
    o.write.Declare(command);
    o.confirm.Declare(command);
    o.output.Declare(command,
                     {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv}, true);
    return o;
}

void DescribeApply(Command& command) { DeclareApply(command); }

std::string ReadPlanFile(const std::string& path) {
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw Failure{ExitUsage, "cannot read the plan " + path + ": " + std::strerror(errno)};
    }
    std::optional<std::string> text;
    try {
        text = ReadAllText(
            [fd](char* buffer, std::size_t size) {
                return static_cast<long>(read(fd, buffer, size));
            },
            MaxPlanBytes);
    } catch (const std::runtime_error& error) {
        if (fd != STDIN_FILENO) close(fd);
        throw Failure{ExitUsage, "cannot read the plan " + path + ": " + error.what()};
    }
    if (fd != STDIN_FILENO) close(fd);
    if (!text) throw Failure{ExitUsage, "the plan " + path + " is larger than 1 MiB"};
    return *text;
}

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

int RunApply(Command& command, Platform& platform, const QStringList& arguments) {
    const ApplyOptions o = DeclareApply(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string path = command.Positionals(1).front().toStdString();
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);
    const Record sample = ResultRecord({}, {}, {}, {}, 0, false);
    const std::vector<std::string> keys = o.output.Fields(command, KeysOf(sample));
    const bool header = o.output.Header(command);

    const Plan plan = ReadPlan(ReadPlanFile(path), settings.force);
    if (!plan.problems.empty()) {
        command.Out().err << PlanProblemLines(path, plan.problems);
        throw Failure{ExitUsage, "the plan has " + std::to_string(plan.problems.size()) +
                                     " problem(s); nothing was sent"};
    }
    std::vector<WriteRequest> requests;
    for (const PlanRow& row : plan.rows) requests.push_back(row.Request());
    const RowName rowName = [&](std::size_t i) {
        return "line " + std::to_string(plan.rows[i].line);
    };

    InterruptGuard interrupts;
    std::ostream& out = command.Out().out;
    const bool streamed = format == Format::Table || format == Format::Jsonl;
    bool headerShown = false;
    std::vector<std::optional<Record>> records(requests.size());
    const std::string runId = settings.dryRun ? std::string() : journal::NewEntryId();
    const auto settled = [&](std::size_t i, const WriteResult& result) {
        const bool nested = format == Format::Json || format == Format::Jsonl;
        const std::string detail = ResultDetail(requests[i], result, rowName);
        const Record full = ResultRecord(requests[i], result, detail,
                                         result.journalId.empty() ? std::string() : runId,
                                         plan.rows[i].line, nested);
        Record record = command.Parser().isSet(*o.output.fields) ? SelectFields(full, keys) : full;
        if (format == Format::Jsonl) {
            out << JsonObject(record) << "\n" << std::flush;
        } else if (format == Format::Table) {
            if (header && !headerShown)
                out << StreamLine({"LINE", "MAC", "RESULT", "WRITES", "IP", "GATEWAY", "DETAIL"});
            headerShown = true;
            const WriteRequest& row = requests[i];
            const std::optional<Ipv4Address> ip =
                row.ip ? row.ip : (result.target ? std::optional(result.target->ip) : std::nullopt);
            const std::optional<Ipv4Address> mask =
                row.mask ? row.mask
                         : (result.target ? std::optional(result.target->mask) : std::nullopt);
            out << StreamLine({std::to_string(plan.rows[i].line), FormatMacAddress(row.mac),
                               WriteStatusName(result.status), std::to_string(result.writes),
                               ip && mask ? AddressWithPrefix(*ip, *mask) : "-",
                               row.gateway ? FormatAddress(*row.gateway) : "-",
                               Shown(command.Out(), detail)})
                << std::flush;
        }
        // A row that standard output did not take is told where the person can still see it.
        if (streamed && OutputLost())
            command.Out().err << Program << " apply: " << path << ":" << plan.rows[i].line << ": "
                              << FormatMacAddress(requests[i].mac) << ": "
                              << WriteStatusName(result.status)
                              << (detail.empty() ? "" : ": " + ForTerminal(detail)) << "\n";
        records[i] = std::move(record);
    };
    const std::vector<WriteResult> results = RunPlan(
        command, platform, requests, settings,
        {"apply",
         runId,
         settled,
         [&](const write::Plan& planned) {
             return ShowAndAsk(command, o.confirm, planned,
                               [&](std::size_t i) { return std::to_string(plan.rows[i].line); });
         },
         {}});

    if (!streamed) {
        std::vector<Record> done;
        for (auto& r : records)
            if (r) done.push_back(*r);
        if (format == Format::Json) out << FormatJson(done);
        if (format == Format::Csv) out << FormatCsv(keys, Shown(command.Out(), done), header);
        if (format == Format::Tsv) out << FormatTsv(keys, Shown(command.Out(), done), header);
    }
    const bool anyJournalled = std::any_of(results.begin(), results.end(),
                                           [](const auto& r) { return !r.journalId.empty(); });
    if (anyJournalled && format == Format::Table && !command.quiet)
        command.Out().err << Program << " apply: journal run " << runId
                          << " ('kelvaro-cli undo --run " << runId << "' undoes it)\n";
    const int status = RunStatus(results);
    if (status != ExitSuccess && !command.quiet) {
        std::size_t failed = 0;
        for (const WriteResult& r : results) failed += RowStatus(r) != 0;
        command.Out().err << Program << " apply: " << failed << " of " << results.size()
                          << " row(s) not done"
                          << (InterruptGuard::Requested() ? " (interrupted)" : "") << "\n";
    }
    return status;
}

// ---- undo ---------------------------------------------------------------------------------

struct UndoOptions {
    WriteOptions write;
    ConfirmOptions confirm;
    OutputOptions output;
    const QCommandLineOption* last = nullptr;
    const QCommandLineOption* run = nullptr;
};

UndoOptions DeclareUndo(Command& command) {
    UndoOptions o;
    command.AddOperand("ID",
                       "The journal entry of the write to undo ('kelvaro-cli history' lists "
                       "them).");
    o.last = &command.Add(
        {"last",
         "Undo the newest write that reached its device, is no undo itself and has not been "
         "undone yet; a second --last steps further back."});
    o.run = &command.Add(
        {"run", "Undo every write of the run RUN-ID: an apply, or the undo of a run.", "RUN-ID"});
    command.operandCompleters.push_back([](Platform&) { return JournalIds(false); });
    command.valueCompleters["run"] = [](Platform&) { return JournalIds(true); };
    o.write.Declare(command);
    o.confirm.Declare(command);
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

void DescribeUndo(Command& command) { DeclareUndo(command); }

int RunUndo(Command& command, Platform& platform, const QStringList& arguments) {
    const UndoOptions o = DeclareUndo(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Parser().positionalArguments();
    if (positional.size() > 1)
        command.Usage("unexpected argument '" + positional.at(1).toStdString() + "'");
    const bool last = command.Parser().isSet(*o.last);
    const std::string runId = command.Once(*o.run);
    if (int(positional.size()) + int(last) + int(!runId.empty()) != 1)
        command.Usage("give one of ID, --last or --run RUN-ID");
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    const std::string path = JournalPath();
    const std::optional<journal::JournalMark> since = JournalEnd();
    journal::Reading reading;
    try {
        reading = journal::Journal(path).Read();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, error.what()};
    }
    for (const std::string& warning : reading.warnings) command.Warning(warning);
    const std::vector<journal::JournalRecord> records = journal::PairEntries(reading.entries);
    std::vector<const journal::JournalRecord*> chosen;
    if (last) {
        if (const auto* record = write::LastUndoable(records)) chosen.push_back(record);
    } else if (!runId.empty()) {
        chosen = journal::RunRecords(records, runId);
    } else if (const auto* record =
                   journal::FindRecord(records, positional.front().toStdString())) {
        chosen.push_back(record);
    }
    if (chosen.empty())
        throw Failure{ExitNothingFound, "the journal " + path +
                                            " holds no such write; "
                                            "'kelvaro-cli history' lists the writes"};

    const write::UndoPlan undo = write::PlanUndo(records, chosen, settings.force);
    for (const journal::JournalRecord* record : undo.nothingSent)
        command.Warning("entry " + record->write.id + " sent nothing: nothing to undo");
    if (undo.rows.empty()) return ExitSuccess;

    // Rows the journal alone refuses stay out of the plan.
    std::vector<WriteRequest> toWrite;
    std::vector<std::size_t> toWriteIndex;
    std::vector<WriteResult> results(undo.rows.size());
    for (std::size_t i = 0; i < undo.rows.size(); ++i) {
        if (undo.settled[i]) {
            results[i] = *undo.settled[i];
            continue;
        }
        toWrite.push_back(undo.rows[i]);
        toWriteIndex.push_back(i);
    }
    InterruptGuard interrupts;
    const std::string undoRun =
        runId.empty() || settings.dryRun ? std::string() : journal::NewEntryId();
    if (!toWrite.empty())
        RunPlan(command, platform, toWrite, settings,
                {"undo", undoRun,
                 [&](std::size_t k, const WriteResult& r) { results[toWriteIndex[k]] = r; },
                 [&](const write::Plan& planned) {
                     // Only the undo of a run asks: one entry is one device.
                     if (runId.empty()) return true;
                     return ShowAndAsk(command, o.confirm, planned, [&](std::size_t k) {
                         return undo.entries[toWriteIndex[k]]->write.id.substr(0, 8);
                     });
                 },
                 since});

    std::vector<Record> out;
    for (std::size_t i = 0; i < undo.rows.size(); ++i) {
        const std::string detail = ResultDetail(undo.rows[i], results[i]);
        if (format == Format::Table) {
            ReportSetLine(command, undo.rows[i], results[i], detail);
            continue;
        }
        Record record =
            ResultRecord(undo.rows[i], results[i], detail,
                         results[i].journalId.empty() ? std::string() : undoRun, {}, true);
        record.insert(record.begin(), Field{"undoes", undo.entries[i]->write.id});
        out.push_back(std::move(record));
    }
    if (format == Format::Json) command.Out().out << FormatJson(out);
    if (format == Format::Jsonl) command.Out().out << FormatJsonLines(out);
    const bool anyJournalled = std::any_of(results.begin(), results.end(),
                                           [](const auto& r) { return !r.journalId.empty(); });
    if (!undoRun.empty() && anyJournalled && format == Format::Table && !command.quiet)
        command.Out().err << Program << " undo: journal run " << undoRun
                          << " ('kelvaro-cli undo --run " << undoRun << "' undoes it)\n";
    return RunStatus(results);
}

}  // namespace

const CommandSpec SetCommand = {
    "set",
    "write a new address, mask and gateway into one device and verify it",
    "MAC --ip A --mask M | MAC --dhcp on|off",
    "  kelvaro-cli set 00:1A:2B:3C:4D:5E --ip 192.168.0.10 --mask 255.255.255.0 "
    "--gateway 192.168.0.1\n"
    "  kelvaro-cli set 00-1A-2B-3C-4D-5E --ip 10.0.0.5 --mask 255.0.0.0 --dry-run\n"
    "  kelvaro-cli set 00-1A-2B-3C-4D-5E --dhcp on --autoip off\n",
    DescribeSet,
    RunSet};

const CommandSpec ApplyCommand = {"apply",
                                  "write the rows of a CSV plan into their devices and verify them",
                                  "PLAN",
                                  "  kelvaro-cli apply site.csv --dry-run\n"
                                  "  kelvaro-cli apply site.csv\n"
                                  "  kelvaro-cli apply site.csv --format jsonl > result.jsonl\n",
                                  DescribeApply,
                                  RunApply};

const CommandSpec UndoCommand = {"undo",
                                 "write back what a journalled write replaced, and verify it",
                                 "ID | --last | --run RUN-ID",
                                 "  kelvaro-cli undo --last\n"
                                 "  kelvaro-cli undo 3f9c0a1b2c3d4e5f --dry-run\n"
                                 "  kelvaro-cli undo --run 7b1e22c0d4a95f36\n",
                                 DescribeUndo,
                                 RunUndo};

}  // namespace kelvaro::cli
