// kelvaro-cli set and apply: verified writes of one device and of a plan, with the pre-flight
// that --dry-run shows, results as each row settles, and an interrupt that still reports what
// was sent.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AddressRules.h"
#include "CommandTable.h"
#include "JournalWrites.h"
#include "Plan.h"

namespace kelvaro::cli {

constexpr std::size_t MaxPlanBytes = 1 << 20;

namespace {

constexpr int MaxRetries = 10;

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
        settings.retries = command.Number(*retries, DefaultRetries, 0, MaxRetries);
        settings.verify = !command.Parser().isSet(*noVerify);
        settings.force = command.Parser().isSet(*force);
        settings.dryRun = command.Parser().isSet(*dryRun);
        settings.interfaces = search.Interfaces(command, platform);
        return settings;
    }
};

std::string Values(const Ipv4Address& ip, const Ipv4Address& mask,
                   const std::optional<Ipv4Address>& gateway) {
    return FormatAddress(ip) + " mask " + FormatAddress(mask) + " gateway " +
           (gateway ? FormatAddress(*gateway) : std::string("unchanged"));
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

NestedRecord DeviceFields(const std::optional<DeviceRow>& row) {
    if (!row) return nullptr;
    return std::make_shared<const Record>(RowFields(*row));
}

// One result as every format shows it; `line` leads the record of a plan row.
Record ResultRecord(const WriteRequest& request, const WriteResult& result, std::optional<int> line,
                    bool nested) {
    const FieldValue gateway =
        request.gateway ? TextOrNone(FormatAddress(*request.gateway)) : FieldValue{};
    Record record = {{"line", static_cast<long long>(line.value_or(0))},
                     {"mac", FormatMacAddress(request.mac)},
                     {"result", std::string(WriteStatusName(result.status))},
                     {"ip", FormatAddress(request.ip)},
                     {"mask", FormatAddress(request.mask)},
                     {"gateway", gateway},
                     {"writes", static_cast<long long>(result.writes)},
                     {"detail", TextOrNone(result.detail)},
                     {"device", DeviceFields(result.device)},
                     {"verified_device", DeviceFields(result.verified)},
                     {"journal_id", TextOrNone(result.journalId)}};
    if (!nested) record.erase(record.begin() + 8, record.begin() + 10);
    if (!line) record.erase(record.begin());
    return record;
}

std::vector<std::string> KeysOf(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

// The worst outcome of a run: 4, then 3, then 2 (only when nothing at all was sent: a refused
// row in a run that sent others counts as 1), then 1; an interrupt overrides them all.
int RunStatus(const std::vector<WriteResult>& results) {
    const bool anySent = std::any_of(results.begin(), results.end(),
                                     [](const WriteResult& r) { return WasSent(r.status); });
    // The row statuses 0 to 4 rank as their numbers.
    int status = ExitSuccess;
    for (const WriteResult& r : results) {
        int s = WriteStatusExit(r.status);
        if (s == ExitUsage && anySent) s = ExitNothingFound;
        status = std::max(status, s);
    }
    const int interrupted = InterruptGuard::ExitStatus();
    return interrupted != 0 ? interrupted : status;
}

// ---- set ----------------------------------------------------------------------------------

struct SetOptions {
    WriteOptions write;
    const QCommandLineOption* ip = nullptr;
    const QCommandLineOption* mask = nullptr;
    const QCommandLineOption* gateway = nullptr;
    OutputOptions output;
};

SetOptions DeclareSet(Command& command) {
    SetOptions o;
    command.AddOperand("MAC", "The device's MAC address, as search lists it.");
    command.operandCompleters.push_back([](Platform&) { return RememberedMacs(); });
    o.ip = &command.Add({"ip", "The address after reboot.", "A"});
    o.mask = &command.Add({"mask", "The subnet mask after reboot.", "M"});
    o.gateway = &command.Add(
        {"gateway", "The gateway after reboot (default: the device keeps its own).", "G"});
    o.write.Declare(command);
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

void DescribeSet(Command& command) { DeclareSet(command); }

// The table format's one line for a result: success on stdout, anything else on stderr.
void ReportSetLine(const Command& command, const WriteRequest& request, const WriteResult& result) {
    const std::string mac = FormatMacAddress(request.mac);
    const std::string values = Values(request.ip, request.mask, request.gateway);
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
    command.Out().err << Program << " " << command.Spec().name << ": " << text << ": " << mac
                      << ": " << ForTerminal(result.detail)
                      << (WasSent(result.status) ? "" : "; nothing was sent") << "\n";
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
    if (!command.Parser().isSet(*o.ip)) command.Usage("--ip is missing");
    if (!command.Parser().isSet(*o.mask)) command.Usage("--mask is missing");
    request.ip = command.Address("address", command.Once(*o.ip));
    request.mask = command.Address("mask", command.Once(*o.mask));
    if (command.Parser().isSet(*o.gateway))
        request.gateway = command.Address("gateway", command.Once(*o.gateway));
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    // Values that break a rule are refused before anything is sent, the search included.
    if (!settings.force) {
        const auto problems = AddressRuleProblems(request.ip, request.mask, request.gateway);
        if (!problems.empty()) {
            WriteResult refused;
            refused.status = WriteStatus::Refused;
            refused.detail = problems.front() + " (--force writes it all the same)";
            if (format != Format::Table)
                command.Out().out << JsonObject(ResultRecord(request, refused, {}, true)) << "\n";
            ReportSetLine(command, request, refused);
            return ExitUsage;
        }
    }

    InterruptGuard interrupts;
    const SearchOutcome found =
        RunSearch(command, platform, settings.listenMs, settings.interfaces);
    std::optional<JournalWrites> journalWrites;
    if (!settings.dryRun && !command.Parser().isSet(*o.write.noJournal))
        journalWrites.emplace(JournalPath(), "set");
    WriteHooks hooks;
    hooks.stopRequested = InterruptGuard::Requested;
    hooks.journal = journalWrites ? &*journalWrites : nullptr;
    const WriteResult result =
        WriteVerified(platform, {request}, found, settings, command.MakeNarrator(), hooks).front();
    if (format != Format::Table) {
        command.Out().out << JsonObject(ResultRecord(request, result, {}, true)) << "\n";
        if (WriteStatusExit(result.status) != ExitSuccess)
            command.Out().err << Program << " " << command.Spec().name << ": "
                              << WriteStatusName(result.status) << ": "
                              << ForTerminal(result.detail) << "\n";
    } else {
        ReportSetLine(command, request, result);
    }
    return RunStatus({result});
}

// ---- apply --------------------------------------------------------------------------------

struct ApplyOptions {
    WriteOptions write;
    OutputOptions output;
};

ApplyOptions DeclareApply(Command& command) {
    ApplyOptions o;
    command.AddOperand("PLAN", "CSV file with the columns mac, ip, mask and gateway ('-': stdin).");
    o.write.Declare(command);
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
std::string StreamLine(const std::vector<std::string>& cells) {
    static const std::size_t widths[] = {5, 17, 16, 7, 18, 15};
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += cells[i];
        if (i < std::size(widths) && i + 1 < cells.size() && cells[i].size() < widths[i] + 2)
            line += std::string(widths[i] + 2 - cells[i].size(), ' ');
        else if (i + 1 < cells.size())
            line += "  ";
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
}

int RunApply(Command& command, Platform& platform, const QStringList& arguments) {
    const ApplyOptions o = DeclareApply(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string path = command.Positionals(1).front().toStdString();
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);
    const Record sample = ResultRecord({}, {}, 0, false);
    const std::vector<std::string> keys = o.output.Fields(command, KeysOf(sample));
    const bool header = o.output.Header(command);

    const Plan plan = ReadPlan(ReadPlanFile(path), settings.force);
    if (!plan.problems.empty()) {
        for (const PlanProblem& p : plan.problems)
            command.Out().err << path << ":" << p.line << ": " << ForTerminal(p.text) << "\n";
        throw Failure{ExitUsage, "the plan has " + std::to_string(plan.problems.size()) +
                                     " problem(s); nothing was sent"};
    }
    std::vector<WriteRequest> requests;
    for (const PlanRow& row : plan.rows)
        requests.push_back({row.mac, row.ip, row.mask, row.gateway, std::nullopt});

    InterruptGuard interrupts;
    const SearchOutcome found =
        RunSearch(command, platform, settings.listenMs, settings.interfaces);

    std::ostream& out = command.Out().out;
    const bool streamed = format == Format::Table || format == Format::Jsonl;
    if (format == Format::Table && header)
        out << StreamLine({"LINE", "MAC", "RESULT", "WRITES", "IP", "GATEWAY", "DETAIL"})
            << std::flush;
    std::vector<std::optional<Record>> records(requests.size());
    std::optional<JournalWrites> journalWrites;
    if (!settings.dryRun && !command.Parser().isSet(*o.write.noJournal)) {
        const std::string run = journal::NewEntryId();
        journalWrites.emplace(JournalPath(), "apply", run);
        command.Progress("journal run " + run + " ('kelvaro-cli undo --run " + run +
                         "' undoes it)");
    }
    WriteHooks hooks;
    hooks.stopRequested = InterruptGuard::Requested;
    hooks.journal = journalWrites ? &*journalWrites : nullptr;
    hooks.settled = [&](std::size_t i, const WriteResult& result) {
        const bool nested = format == Format::Json || format == Format::Jsonl;
        const Record full = ResultRecord(requests[i], result, plan.rows[i].line, nested);
        Record record = command.Parser().isSet(*o.output.fields) ? SelectFields(full, keys) : full;
        if (format == Format::Jsonl) {
            out << JsonObject(record) << "\n" << std::flush;
        } else if (format == Format::Table) {
            const PlanRow& row = plan.rows[i];
            out << ShownLines(
                       command.Out(),
                       StreamLine({std::to_string(row.line), FormatMacAddress(row.mac),
                                   WriteStatusName(result.status), std::to_string(result.writes),
                                   AddressWithPrefix(row.ip, row.mask),
                                   row.gateway ? FormatAddress(*row.gateway) : "-", result.detail}))
                << std::flush;
        }
        records[i] = std::move(record);
    };
    const std::vector<WriteResult> results =
        WriteVerified(platform, requests, found, settings, command.MakeNarrator(), hooks);

    if (!streamed) {
        std::vector<Record> settled;
        for (auto& r : records)
            if (r) settled.push_back(*r);
        if (format == Format::Json) out << FormatJson(settled);
        if (format == Format::Csv)
            out << ShownLines(command.Out(), FormatCsv(keys, settled, header));
        if (format == Format::Tsv)
            out << ShownLines(command.Out(), FormatTsv(keys, settled, header));
    }
    const int status = RunStatus(results);
    if (status != ExitSuccess && !command.quiet) {
        std::size_t failed = 0;
        for (const WriteResult& r : results) failed += WriteStatusExit(r.status) != 0;
        command.Out().err << Program << " apply: " << failed << " of " << results.size()
                          << " row(s) not done"
                          << (InterruptGuard::Requested() ? " (interrupted)" : "") << "\n";
    }
    return status;
}

// ---- undo ---------------------------------------------------------------------------------

struct UndoOptions {
    WriteOptions write;
    OutputOptions output;
    const QCommandLineOption* last = nullptr;
    const QCommandLineOption* run = nullptr;
};

UndoOptions DeclareUndo(Command& command) {
    UndoOptions o;
    command.AddOperand("ID",
                       "The journal entry of the write to undo ('kelvaro-cli history' lists "
                       "them).");
    o.last = &command.Add({"last", "Undo the last write in the journal."});
    o.run = &command.Add(
        {"run", "Undo every write of the run RUN-ID: an apply, or the undo of a run.", "RUN-ID"});
    o.write.Declare(command);
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl}, false);
    return o;
}

void DescribeUndo(Command& command) { DeclareUndo(command); }

std::string ParametersText(const journal::IpParameters& p) {
    return FormatAddress(p.ip) + " mask " + FormatAddress(p.mask) + " gateway " +
           FormatAddress(p.gateway);
}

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
        if (const auto* record = journal::LastRecord(records)) chosen.push_back(record);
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

    // What each entry's device held before it: the values an undo writes back.
    std::vector<WriteRequest> requests;
    std::vector<const journal::JournalRecord*> undone;
    for (const journal::JournalRecord* record : chosen) {
        if (record->outcome && record->outcome->outcome == journal::Outcome::NotSent) {
            command.Warning("entry " + record->write.id + " sent nothing: nothing to undo");
            continue;
        }
        const journal::IpParameters& before = record->write.previous;
        requests.push_back({record->write.mac, before.ip, before.mask, before.gateway,
                            static_cast<std::uint8_t>(before.flags & SwitchBits)});
        undone.push_back(record);
    }
    if (requests.empty()) return ExitSuccess;

    InterruptGuard interrupts;
    const SearchOutcome found =
        RunSearch(command, platform, settings.listenMs, settings.interfaces);
    // A device written again since the entry, or whose values are no longer the ones the entry
    // wrote, is refused unless --force: the undo would overwrite a later change.
    std::vector<std::optional<WriteResult>> refused(requests.size());
    std::vector<WriteRequest> toWrite;
    std::vector<std::size_t> toWriteIndex;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const journal::JournalRecord& record = *undone[i];
        std::string why;
        if (const auto* later = journal::WrittenAgainAfter(records, record))
            why = "device " + FormatMacAddress(record.write.mac) + " was written again after " +
                  record.write.id + " (by " + later->write.id + ", to " +
                  ParametersText(later->write.requested) + ")";
        for (const DeviceRow& row : found.rows) {
            if (!why.empty() || row.Mac() != record.write.mac) continue;
            const journal::IpParameters now = journal::SavedParameters(row.record);
            const journal::IpParameters& wrote = record.write.requested;
            if (now.ip != wrote.ip || now.mask != wrote.mask || now.gateway != wrote.gateway)
                why = "device " + FormatMacAddress(record.write.mac) +
                      " now reports after-reboot " + ParametersText(now) + ", not the " +
                      ParametersText(wrote) + " that " + record.write.id + " wrote";
        }
        if (!why.empty() && !settings.force) {
            WriteResult result;
            result.status = WriteStatus::Refused;
            result.detail = why + " (--force undoes it all the same)";
            refused[i] = result;
            continue;
        }
        toWrite.push_back(requests[i]);
        toWriteIndex.push_back(i);
    }

    const std::string undoRun = runId.empty() ? std::string() : journal::NewEntryId();
    std::optional<JournalWrites> journalWrites;
    if (!settings.dryRun && !command.Parser().isSet(*o.write.noJournal)) {
        journalWrites.emplace(path, "undo", undoRun);
        for (std::size_t k = 0; k < toWrite.size(); ++k)
            journalWrites->Undoes(toWrite[k].mac, undone[toWriteIndex[k]]->write.id);
    }
    WriteHooks hooks;
    hooks.stopRequested = InterruptGuard::Requested;
    hooks.journal = journalWrites ? &*journalWrites : nullptr;
    const std::vector<WriteResult> written =
        WriteVerified(platform, toWrite, found, settings, command.MakeNarrator(), hooks);
    std::vector<WriteResult> results(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (refused[i]) results[i] = *refused[i];
    for (std::size_t k = 0; k < toWriteIndex.size(); ++k) results[toWriteIndex[k]] = written[k];

    if (!undoRun.empty() && !settings.dryRun) command.Progress("journal run " + undoRun);
    std::vector<Record> out;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (format == Format::Table) {
            ReportSetLine(command, requests[i], results[i]);
            continue;
        }
        Record record = ResultRecord(requests[i], results[i], {}, true);
        record.insert(record.begin(), Field{"undoes", undone[i]->write.id});
        out.push_back(std::move(record));
    }
    if (format == Format::Json) command.Out().out << FormatJson(out);
    if (format == Format::Jsonl) command.Out().out << FormatJsonLines(out);
    return RunStatus(results);
}

}  // namespace

const CommandSpec SetCommand = {
    "set",
    "write a new address, mask and gateway into one device and verify it",
    "MAC --ip A --mask M",
    "  kelvaro-cli set 00:1A:2B:3C:4D:5E --ip 192.168.0.10 --mask 255.255.255.0 "
    "--gateway 192.168.0.1\n"
    "  kelvaro-cli set 00-1A-2B-3C-4D-5E --ip 10.0.0.5 --mask 255.0.0.0 --dry-run\n",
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
