// kelvaro-cli history: every journalled write, newest first, paired with its outcome.

#include "HistoryCommand.h"

#include <optional>

#include "DeviceRecord.h"
#include "Journal.h"
#include "Output.h"

namespace kelvaro::cli {
namespace {

using journal::IpParameters;
using journal::JournalRecord;

struct HistoryOptions {
    const QCommandLineOption* mac = nullptr;
    const QCommandLineOption* run = nullptr;
    const QCommandLineOption* since = nullptr;
    OutputOptions output;
};

HistoryOptions DeclareHistory(Command& command) {
    HistoryOptions o;
    o.mac = &command.Add({"mac",
                          "Only the writes to this device (00:1A:2B:3C:4D:5E or "
                          "00-1A-2B-3C-4D-5E).",
                          "MAC"});
    o.run = &command.Add({"run", "Only the writes of this apply run, or of its undo.", "RUN-ID"});
    o.since = &command.Add({"since",
                            "Only the writes at or after TIME, in UTC: 2026-12-16 or "
                            "2026-12-16T10:20[:30[.123]][Z].",
                            "TIME"});
    o.output.Declare(command, {Format::Table, Format::Json, Format::Jsonl, Format::Csv}, false);
    command.valueCompleters["mac"] = [](Platform&) { return RememberedMacs(); };
    return o;
}

void DescribeHistory(Command& command) { DeclareHistory(command); }

struct Filter {
    std::optional<MacAddress> mac;
    std::string run;
    std::optional<std::int64_t> sinceMs;

    bool Matches(const JournalRecord& r) const {
        if (mac && r.write.mac != *mac) return false;
        if (!run.empty() && r.write.runId != run) return false;
        if (sinceMs) {
            const auto time = journal::ParseUtcTime(r.write.time);
            if (!time || *time < *sinceMs) return false;
        }
        return true;
    }
};

FieldValue TextOrNone(const std::string& text) {
    return text.empty() ? FieldValue{} : FieldValue{text};
}

// Seven fields of one set of values, every key present whether or not there are values.
void AddParameters(Record& record, const char* const keys[7],
                   const std::optional<IpParameters>& p) {
    const IpParameters values = p.value_or(IpParameters{});
    const auto shown = [&](FieldValue value) { return p ? value : FieldValue{}; };
    record.insert(record.end(), {{keys[0], shown(FormatAddress(values.ip))},
                                 {keys[1], shown(FormatAddress(values.mask))},
                                 {keys[2], shown(FormatAddress(values.gateway))},
                                 {keys[3], shown(static_cast<long long>(values.flags))},
                                 {keys[4], shown((values.flags & flag::Dhcp) != 0)},
                                 {keys[5], shown((values.flags & flag::IpGleaning) != 0)},
                                 {keys[6], shown((values.flags & flag::AutoIp) != 0)}});
}

constexpr const char* PreviousKeys[7] = {"previous_ip",     "previous_mask", "previous_gateway",
                                         "previous_flags",  "previous_dhcp", "previous_ip_gleaning",
                                         "previous_auto_ip"};
constexpr const char* RequestedKeys[7] = {
    "requested_ip",   "requested_mask",        "requested_gateway", "requested_flags",
    "requested_dhcp", "requested_ip_gleaning", "requested_auto_ip"};
constexpr const char* ReadBackKeys[7] = {
    "read_back_ip",   "read_back_mask",        "read_back_gateway", "read_back_flags",
    "read_back_dhcp", "read_back_ip_gleaning", "read_back_auto_ip"};

// One write with its outcome; the same keys in the same order for every record. Text that came
// from the file is shown cleaned on a terminal.
Record HistoryRecord(const JournalRecord& r, const Console& console) {
    const journal::WriteEntry& w = r.write;
    const auto shown = [&](const std::string& text) { return Shown(console, text); };
    std::string interfaces;
    for (const std::string& name : w.interfaces)
        interfaces += (interfaces.empty() ? "" : ",") + shown(name);
    Record record = {{"id", shown(w.id)},
                     {"time", shown(w.time)},
                     {"tool", shown(w.tool)},
                     {"command", shown(w.command)},
                     {"run_id", TextOrNone(shown(w.runId))},
                     {"user", shown(w.user)},
                     {"host", shown(w.host)},
                     {"mac", FormatMacAddress(w.mac)},
                     {"interfaces", interfaces}};
    AddParameters(record, PreviousKeys, w.previous);
    AddParameters(record, RequestedKeys, w.requested);
    record.push_back({"undoes", TextOrNone(shown(w.undoes))});
    const std::optional<journal::OutcomeEntry>& o = r.outcome;
    record.push_back(
        {"outcome", o ? FieldValue{std::string(journal::OutcomeName(o->outcome))} : FieldValue{}});
    record.push_back({"outcome_time", o ? FieldValue{shown(o->time)} : FieldValue{}});
    AddParameters(record, ReadBackKeys, o ? o->readBack : std::nullopt);
    record.push_back({"detail", o ? TextOrNone(shown(o->detail)) : FieldValue{}});
    return record;
}

std::string Values(const IpParameters& p) {
    return FormatAddress(p.ip) + " " + FormatAddress(p.mask) + " " + FormatAddress(p.gateway);
}

std::string Table(const std::vector<const JournalRecord*>& records, const Console& console) {
    const auto shown = [&](const std::string& text) { return Shown(console, text); };
    std::vector<std::vector<std::string>> cells;
    for (const JournalRecord* r : records) {
        std::string command = shown(r->write.command);
        if (!r->write.undoes.empty()) command += " of " + shown(r->write.undoes);
        if (!r->write.runId.empty()) command += " (run " + shown(r->write.runId) + ")";
        cells.push_back({shown(r->write.time), shown(r->write.id), shown(r->write.tool), command,
                         FormatMacAddress(r->write.mac), Values(r->write.previous),
                         Values(r->write.requested),
                         r->outcome ? journal::OutcomeName(r->outcome->outcome) : "-"});
    }
    return FormatTable({"TIME", "ID", "TOOL", "COMMAND", "MAC", "FROM", "TO", "OUTCOME"}, cells);
}

std::vector<std::string> Keys(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

Filter ReadFilter(const Command& command, const HistoryOptions& o) {
    Filter filter;
    if (command.Parser().isSet(*o.mac)) {
        const std::string text = command.Once(*o.mac);
        filter.mac = ParseMacAddress(text);
        if (!filter.mac)
            command.Usage("'" + text + "' is not a MAC address like 00:1A:2B:3C:4D:5E");
    }
    if (command.Parser().isSet(*o.run)) {
        filter.run = command.Once(*o.run);
        if (filter.run.empty()) command.Usage("--run needs a run id");
    }
    if (command.Parser().isSet(*o.since)) {
        const std::string text = command.Once(*o.since);
        filter.sinceMs = journal::ParseUtcTime(text);
        if (!filter.sinceMs)
            command.Usage(
                "--since needs a UTC date or date-time like 2026-12-16 or "
                "2026-12-16T10:20:30, not '" +
                text + "'");
    }
    return filter;
}

int RunHistoryCommand(Command& command, Platform& /*platform*/, const QStringList& arguments) {
    const HistoryOptions o = DeclareHistory(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    command.Positionals(0);
    const Filter filter = ReadFilter(command, o);
    const Format format = o.output.Chosen(command);
    const Console& console = command.Out();

    journal::Reading reading;
    try {
        reading = journal::Journal(journal::Journal::DefaultPath()).Read();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, error.what()};
    }
    // Warnings name the file, the line and the reason, never the text of the bad line.
    for (const std::string& warning : reading.warnings) command.Warning(warning);

    const std::vector<JournalRecord> records = journal::PairEntries(reading.entries);
    std::vector<const JournalRecord*> listed;
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (filter.Matches(*r)) listed.push_back(&*r);

    std::vector<Record> rows;
    for (const JournalRecord* r : listed) rows.push_back(HistoryRecord(*r, console));
    switch (format) {
        case Format::Json:
            console.out << FormatJson(rows);
            break;
        case Format::Jsonl:
            console.out << FormatJsonLines(rows);
            break;
        case Format::Csv:
            console.out << FormatCsv(Keys(HistoryRecord(JournalRecord{}, console)), rows);
            break;
        default:
            console.out << Table(listed, console);
            break;
    }
    return listed.empty() ? ExitNothingFound : ExitSuccess;
}

}  // namespace

const CommandSpec HistoryCommand = {
    "history",
    "list the journalled writes, newest first, each with its outcome",
    "",
    "  kelvaro-cli history\n"
    "  kelvaro-cli history --mac 00:1A:2B:3C:4D:5E --since 2026-12-01\n"
    "  kelvaro-cli history --run 3f9c0a1b2c3d4e5f --format json\n",
    DescribeHistory,
    RunHistoryCommand};

int RunHistory(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(HistoryCommand, console);
    try {
        return HistoryCommand.run(command, platform, arguments);
    } catch (const Failure& failure) {
        console.err << Program << " " << HistoryCommand.name << ": " << ForTerminal(failure.message)
                    << "\n";
        return failure.status;
    }
}

}  // namespace kelvaro::cli
