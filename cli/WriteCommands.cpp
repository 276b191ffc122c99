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
#include "JournalRecords.h"
#include "Plan.h"
#include "PlanProblems.h"
#include "Undo.h"
#include "UndoSelection.h"
#include "WritePlan.h"
#include "WriteRun.h"
#include "WriteText.h"

namespace kelvaro::cli {

// The largest plan ReadPlanFile accepts; ReadAllText is given this limit, and a plan over it is
// reported as larger than 1 MiB.
constexpr std::size_t MaxPlanBytes = 1 << 20;

namespace {

using write::Reason;
using write::WriteRequest;
using write::WriteResult;
using write::WriteStatus;

// The values a row asks for; a value it leaves to the device as the device reports it.
std::string Values(const WriteRequest& row, const WriteResult& result) {
    const auto shown = [&](const std::optional<Ipv4Address>& asked,
                           Ipv4Address write::Target::*member) {
        if (asked) return FormatAddress(*asked);
        return result.target ? FormatAddress((*result.target).*member) : std::string("unchanged");
    };
    // The gateway has no fallback to the target: unless the row asks for one it reads "unchanged".
    std::string text = shown(row.ip, &write::Target::ip) + " mask " +
                       shown(row.mask, &write::Target::mask) + " gateway " +
                       (row.gateway ? FormatAddress(*row.gateway) : std::string("unchanged"));
    // Each address mode the row sets, by name ("dhcp on").
    for (const AddressMode mode : AddressModes) {
        // Each mode's bit in the after-reboot flags, as the mode table gives it.
        const std::uint8_t bit = FactsOf(mode).flagBit;
        // A switch the device already has as asked (an undo sets them all) is no news.
        const bool had = result.device && (result.device->record[field::SavedFlags] & bit) ==
                                              (row.switches.on & bit);
        // A mode is named only when the row changes its bit and the device is not already known to
        // hold it as asked; without a found device every changed switch is named. Example: --dhcp
        // on against a device whose saved flags have the DHCP bit set adds nothing.
        if ((row.switches.change & bit) != 0 && !had)
            text += std::string(" ") + AddressModeName(mode) +
                    ((row.switches.on & bit) != 0 ? " on" : " off");
    }
    return text;
}

// ---- set ----------------------------------------------------------------------------------

struct SetOptions {
    // The option pointers are what command.Add returns; they are read through command.Parser()
    // once the arguments are parsed.
    WriteOptions write;
    const QCommandLineOption* ip = nullptr;
    const QCommandLineOption* mask = nullptr;
    const QCommandLineOption* gateway = nullptr;
    const QCommandLineOption* dhcp = nullptr;
    const QCommandLineOption* autoIp = nullptr;
    const QCommandLineOption* ipGleaning = nullptr;
    OutputOptions output;
};

// Both the help path (DescribeSet) and RunSet declare through this, so help lists exactly the
// options the run parses.
SetOptions DeclareSet(Command& command) {
    SetOptions o;
    command.AddOperand("MAC", "The device's MAC address, as search lists it.");
    // MAC completion offers what RememberedMacs returns.
    command.operandCompleters.push_back([](Platform&) { return RememberedMacs(); });
    o.ip = &command.Add({"ip", "The address after reboot.", "A"});
    o.mask = &command.Add(
        {"mask", "The subnet mask after reboot (default: the device keeps its own).", "M"});
    o.gateway = &command.Add(
        {"gateway", "The gateway after reboot (default: the device keeps its own).", "G"});
    // The three switch options take their names from the address mode table, so the option names
    // and the completers keyed by those names below agree.
    o.dhcp = &command.Add({FactsOf(AddressMode::Dhcp).name,
                           "Turn the device's DHCP switch on or off after reboot.", "on|off"});
    o.autoIp = &command.Add({FactsOf(AddressMode::AutoIp).name,
                             "Turn the device's AutoIP (link-local) switch on or off after reboot.",
                             "on|off"});
    o.ipGleaning =
        &command.Add({FactsOf(AddressMode::IpGleaning).name,
                      "Turn the device's IP gleaning switch on or off after reboot.", "on|off"});
    // Every mode in the table completes to on or off, under the same name its option was added
    // with.
    for (const AddressModeFacts& facts : AddressModeTable)
        command.valueCompleters[facts.name] = [](Platform&) {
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
    const Console& console = command.Out();
    // With a known terminal width, the four outcomes that reached or would reach the device are
    // written as a before-to-after change cut to fit the width. Every other status falls through
    // to the stderr line below, on a terminal or not.
    if (console.outColumns > 0) {
        // On a terminal: what changed, from before to after, in a line that fits.
        const std::string change = ResultChange(result, ChangeArrow(console, true));
        const std::string writes = " (" + Writes(result.writes) + ")";
        std::string line;
        switch (result.status) {
            case WriteStatus::Verified:
                line = "verified: " + mac + ": " + change + writes;
                break;
            case WriteStatus::Written:
                line = "written: " + mac + ": " + change + writes + "; not verified (--no-verify)";
                break;
            case WriteStatus::Unchanged:
                line = "unchanged: " + mac + " already reports the values; nothing was sent";
                break;
            case WriteStatus::WouldWrite:
                line = "would write: " + mac + ": " + change + "; nothing was sent (--dry-run)";
                break;
            default:
                break;
        }
        if (!line.empty()) {
            out << FitLine(line, static_cast<std::size_t>(console.outColumns), OutFit(console).mark)
                << "\n";
            return;
        }
    }
    // Without a width, the same four outcomes list the after-reboot values as Values words them,
    // uncut.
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
    // The status name with underscores as spaces, e.g. not_verified becomes "not verified".
    std::string text = WriteStatusName(result.status);
    std::replace(text.begin(), text.end(), '_', ' ');
    // "; nothing was sent" is added only when the result was not sent and the detail does not
    // already say so, so the phrase never appears twice.
    const bool saysNothingSent = detail.find("nothing was sent") != std::string::npos ||
                                 detail.find("not sent") != std::string::npos;
    command.Out().err << Program << " " << command.Spec().name << ": " << text << ": " << mac
                      << ": " << ForTerminal(detail)
                      << (write::WasSent(result) || saysNothingSent ? "" : "; nothing was sent")
                      << "\n";
}

// The exit status is ExitUsage when the values are refused, otherwise it follows the one settled
// result.
int RunSet(Command& command, Platform& platform, const QStringList& arguments) {
    const SetOptions o = DeclareSet(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(1);

    WriteRequest request;
    const std::string macText = positional.front().toStdString();
    request.mac = command.Mac(macText);
    // Each given switch option sets its mode's bit in request.switches, whose change bits Values
    // reads as the switches set and whose on bits as their new state.
    TakeSwitch(command, *o.dhcp, FactsOf(AddressMode::Dhcp).flagBit, request.switches);
    TakeSwitch(command, *o.autoIp, FactsOf(AddressMode::AutoIp).flagBit, request.switches);
    TakeSwitch(command, *o.ipGleaning, FactsOf(AddressMode::IpGleaning).flagBit, request.switches);
    // With a switch to set, the address and mask may stay as the device has them.
    const bool switches = request.switches.change != 0;
    // Without any switch, --ip is required: "set MAC --dhcp on" passes, "set MAC --gateway G" is a
    // usage error.
    if (!switches && !command.Parser().isSet(*o.ip)) command.Usage("--ip is missing");
    // An address alone keeps the device's after-reboot mask; a mask needs its address.
    if (command.Parser().isSet(*o.mask) && !command.Parser().isSet(*o.ip))
        command.Usage("--ip is missing");
    // Each value is read only when its option is given; a field left empty is shown from the
    // result's target or as unchanged.
    if (command.Parser().isSet(*o.ip)) request.ip = command.Address("address", command.Once(*o.ip));
    if (command.Parser().isSet(*o.mask)) request.mask = command.Mask(command.Once(*o.mask));
    if (command.Parser().isSet(*o.gateway))
        request.gateway = command.Address("gateway", command.Once(*o.gateway));
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    // In the JSON formats the record goes to stdout, and a one-line reason also goes to stderr for
    // any result whose row status is not success; the table format writes one line through
    // ReportSetLine.
    const auto report = [&](const WriteResult& result) {
        const std::string detail = ResultDetail(request, result);
        if (format != Format::Table) {
            command.Out().out << JsonObject(
                                     Versioned(shape::WriteResult,
                                               ResultRecord(request, result, detail, {}, {}, true)))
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
    // Only the first problem is reported, as a Refused result carrying its reason and text, and
    // the exit is ExitUsage.
    if (!problems.empty()) {
        WriteResult refused;
        refused.status = WriteStatus::Refused;
        refused.reason = problems.front().reason;
        refused.text = problems.front().text;
        report(refused);
        return ExitUsage;
    }

    // Declared before the run so that it is in force for the whole of RunPlan.
    InterruptGuard interrupts;
    // Filled by the settled hook; each call overwrites it, so the result reported is the last one
    // settled for the single row.
    std::optional<WriteResult> result;
    write::FixedRows rows({request}, platform);
    PlanRun run;
    run.command = "set";
    run.request = &rows;
    run.settled = [&](std::size_t, const WriteResult& r) { result = r; };
    RunPlan(command, platform, settings, run);
    report(*result);
    return RunStatus({*result});
}

// ---- apply --------------------------------------------------------------------------------

struct ApplyOptions {
    WriteOptions write;
    ConfirmOptions confirm;
    WaitOptions wait;
    OutputOptions output;
};

// Apply also takes confirmation and wait options, and offers CSV and TSV output besides the JSON
// formats.
ApplyOptions DeclareApply(Command& command) {
    ApplyOptions o;
    command.AddOperand("PLAN",
                       "CSV file with the columns mac, ip, mask and gateway, and optionally "
                       "interface ('-': stdin).");
    o.write.Declare(command);
    o.confirm.Declare(command);
    o.wait.Declare(command);
    o.output.Declare(command,
                     {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv}, true);
    return o;
}

void DescribeApply(Command& command) { DeclareApply(command); }

// "-" reads standard input, which is never closed here; any other path is opened close-on-exec and
// closed on every way out, error or not.
std::string ReadPlanFile(const std::string& path) {
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is a usage failure naming the path and the system's reason.
        if (fd < 0)
            throw Failure{ExitUsage, "cannot read the plan " + path + ": " + std::strerror(errno)};
    }
    std::optional<std::string> text;
    try {
        // ReadAllText pulls through read() up to MaxPlanBytes. Its empty result means the input
        // was larger, and a runtime_error from it becomes a usage failure once the file is closed.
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

int RunApply(Command& command, Platform& platform, const QStringList& arguments) {
    const ApplyOptions o = DeclareApply(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string path = command.Positionals(1).front().toStdString();
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);
    const auto wait = o.wait.Wait(command);
    const auto count = o.wait.Count(command);

    // Every problem in the plan is collected before anything is searched or sent.
    const Plan plan = ReadPlan(ReadPlanFile(path), settings.force);
    if (!plan.problems.empty()) {
        // A script reads every problem from standard output; a person reads the first few.
        if (format == Format::Json || format == Format::Jsonl) {
            const std::vector<Record> records = PlanProblemRecords(path, plan.problems);
            command.Out().out << (format == Format::Json ? FormatJson(records)
                                                         : FormatJsonLines(records));
        }
        command.Out().err << PlanProblemLines(path, plan.problems);
        throw Failure{ExitUsage, "the plan has " + std::to_string(plan.problems.size()) +
                                     " problem(s); nothing was sent"};
    }
    std::vector<WriteRequest> requests;
    // Request i comes from plan.rows[i], so index i maps back to its CSV line for labels and
    // confirmation.
    for (const PlanRow& row : plan.rows) requests.push_back(row.Request());
    const auto line = [&](std::size_t i) { return plan.rows[i].line; };

    InterruptGuard interrupts;
    // A dry run gets no run id, so its results name no run.
    const std::string runId = settings.dryRun ? std::string() : journal::NewEntryId();
    ResultTable table(command, o.output, path, requests, line);
    write::FixedRows rows(requests, platform);
    PlanRun run;
    run.command = "apply";
    run.runId = runId;
    run.request = &rows;
    run.settled = [&](std::size_t i, const WriteResult& r) { table.Settled(i, r, runId); };
    // Before sending, the plan is shown and confirmation sought, with each row labelled by its CSV
    // line; whether a wait was given and whether the plan came from stdin are passed on to
    // ShowAndAsk.
    run.confirm = [&](const Planned& planned) {
        return ShowAndAsk(
            command, o.confirm, planned, [&](std::size_t i) { return std::to_string(line(i)); },
            wait.has_value(), path == "-");
    };
    run.wait = wait;
    run.count = count;
    run.bell = o.wait.Bell(command);
    run.label = [&](std::size_t i) { return "line " + std::to_string(line(i)); };
    // Finish receives RunPlan's return value together with the run id, and its value is the exit
    // status.
    return table.Finish(RunPlan(command, platform, settings, run), runId);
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
    // The ID operand and --run both complete from the journal's ids, through JournalIds with false
    // and true respectively.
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
    // The ID operand is optional here, so positionals are read directly and any second one is a
    // usage error.
    const QStringList positional = command.Parser().positionalArguments();
    if (positional.size() > 1)
        command.Usage("unexpected argument '" + positional.at(1).toStdString() + "'");
    const bool last = command.Parser().isSet(*o.last);
    const std::string runId = command.Once(*o.run);
    // Exactly one way of choosing is allowed: an ID, --last, or a non-empty --run. For example,
    // "undo --last --run R" counts 2 and a bare "undo" counts 0, and both are usage errors.
    if (int(positional.size()) + int(last) + int(!runId.empty()) != 1)
        command.Usage("give one of ID, --last or --run RUN-ID");
    const Format format = o.output.Chosen(command);
    const WriteSettings settings = o.write.Settings(command, platform);

    const std::string path = JournalPath();
    // The end of the journal is marked before the journal is read, and the mark goes to RunPlan as
    // run.since.
    const std::optional<journal::JournalMark> since = write::JournalEnd(path);
    journal::PairedReading reading;
    // A journal that cannot be read fails the command with ExitNetwork and the journal's own
    // message.
    try {
        reading = journal::ReadRecords(path);
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, error.what()};
    }
    for (const std::string& warning : reading.warnings) command.Warning(warning);
    const std::vector<journal::JournalRecord>& records = reading.records;
    // --last picks with no key, --run with the run id, and otherwise the ID operand names the
    // entry.
    const write::UndoSelection selection = write::SelectUndo(
        records,
        last ? write::UndoPick::Last
             : (!runId.empty() ? write::UndoPick::Run : write::UndoPick::Entry),
        !runId.empty() ? runId : (last ? std::string() : positional.front().toStdString()));
    switch (selection.found) {
        case write::UndoSelection::Found::Chosen:
            break;
        case write::UndoSelection::Found::NoSuch:
            throw Failure{ExitNothingFound, "the journal " + path +
                                                " holds no such write; "
                                                "'kelvaro-cli history' lists the writes"};
        // The given ID names a run; the message offers the --run form with the same id.
        case write::UndoSelection::Found::NamesARun:
            throw Failure{ExitNothingFound, "'" + positional.front().toStdString() +
                                                "' is a run; 'kelvaro-cli undo --run " +
                                                positional.front().toStdString() +
                                                "' undoes its writes"};
        // An already undone run is not an error: the note goes to stderr unless quiet, and the
        // exit is success.
        case write::UndoSelection::Found::AlreadyUndone:
            if (!command.quiet)
                command.Out().err << Program << " undo: run " << runId << " is already undone (by "
                                  << selection.undoneBy << "); nothing was sent\n";
            return ExitSuccess;
    }
    const std::vector<const journal::JournalRecord*>& chosen = selection.chosen;

    // The plan's rows, settled and entries are indexed alike, so index i of each describes the
    // same undo row.
    const write::UndoPlan undo = write::PlanUndo(records, chosen, settings.force);
    // Entries that never sent anything are warned of and dropped; if that leaves no rows, the
    // command succeeds without searching.
    for (const journal::JournalRecord* record : undo.nothingSent)
        command.Warning("entry " + record->write.id + " sent nothing: nothing to undo");
    if (undo.rows.empty()) return ExitSuccess;

    // Rows the journal alone refuses stay out of the plan.
    std::vector<WriteRequest> toWrite;
    std::vector<std::size_t> toWriteIndex;
    std::vector<WriteResult> results(undo.rows.size());
    // toWriteIndex maps each planned row back to its undo row: with rows 0 to 2 and row 1 settled,
    // toWrite holds rows 0 and 2, and the result for k = 1 lands in results[2].
    for (std::size_t i = 0; i < undo.rows.size(); ++i) {
        if (undo.settled[i]) {
            results[i] = *undo.settled[i];
            continue;
        }
        toWrite.push_back(undo.rows[i]);
        toWriteIndex.push_back(i);
    }
    InterruptGuard interrupts;
    // Only an undo of a run gets its own run id, and not in a dry run; an undo of one entry or of
    // --last runs without one.
    const std::string undoRun =
        runId.empty() || settings.dryRun ? std::string() : journal::NewEntryId();
    // When the journal settles every row, no search or write runs.
    if (!toWrite.empty()) {
        write::FixedRows rows(toWrite, platform);
        PlanRun run;
        run.command = "undo";
        run.runId = undoRun;
        run.request = &rows;
        run.settled = [&](std::size_t k, const WriteResult& r) { results[toWriteIndex[k]] = r; };
        run.confirm = [&](const Planned& planned) {
            // Only the undo of a run asks: one entry is one device.
            if (runId.empty()) return true;
            // Rows are labelled by the first 8 characters of the entry id they undo.
            return ShowAndAsk(
                command, o.confirm, planned,
                [&](std::size_t k) { return undo.entries[toWriteIndex[k]]->write.id.substr(0, 8); },
                false);
        };
        run.since = since;
        RunPlan(command, platform, settings, run);
    }

    // Results are reported in undo row order, journal-settled ones included.
    std::vector<Record> out;
    for (std::size_t i = 0; i < undo.rows.size(); ++i) {
        const std::string detail = ResultDetail(undo.rows[i], results[i]);
        if (format == Format::Table) {
            ReportSetLine(command, undo.rows[i], results[i], detail);
            continue;
        }
        // A result names the undo run only when it has a journal entry of its own.
        Record record =
            ResultRecord(undo.rows[i], results[i], detail,
                         results[i].journalId.empty() ? std::string() : undoRun, {}, true);
        // "undoes" is inserted as the first field, ahead of everything ResultRecord lays out.
        record.insert(record.begin(), Field{"undoes", undo.entries[i]->write.id});
        out.push_back(Versioned(shape::WriteResult, std::move(record)));
    }
    if (format == Format::Json) command.Out().out << FormatJson(out);
    if (format == Format::Jsonl) command.Out().out << FormatJsonLines(out);
    // The run id is announced only when the output is a table, at least one write was journalled
    // and the command is not quiet.
    const bool anyJournalled = std::any_of(results.begin(), results.end(),
                                           [](const auto& r) { return !r.journalId.empty(); });
    if (!undoRun.empty() && anyJournalled && format == Format::Table && !command.quiet)
        SayJournalRun(command, undoRun);
    // The exit status covers every row, whether settled from the journal or written.
    return RunStatus(results);
}

}  // namespace

// The Describe functions only declare options, so help and completion can list them without
// running the command.
const CommandSpec SetCommand = {
    "set",
    "write a new address, mask and gateway into one device and verify it",
    "MAC --ip A [--mask M] | MAC --dhcp on|off",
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
