// kelvaro-cli history: every journalled write, newest first, paired with its outcome.

#include "HistoryCommand.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <optional>

#include "DeviceRecord.h"
#include "Journal.h"
#include "JournalRecords.h"
#include "Output.h"
#include "WriteText.h"

namespace kelvaro::cli {
namespace {

using journal::IpParameters;
using journal::JournalRecord;

// Each pointer is filled by DeclareHistory with the option it added. ReadFilter and the run read
// the values through these pointers.
struct HistoryOptions {
    const QCommandLineOption* mac = nullptr;
    const QCommandLineOption* run = nullptr;
    const QCommandLineOption* since = nullptr;
    const QCommandLineOption* until = nullptr;
    const QCommandLineOption* utc = nullptr;
    const QCommandLineOption* limit = nullptr;
    OutputOptions output;
};

using journal::ShortIdLength;

// Declared ahead so that the --fields completer in DeclareHistory can name it before HistoryRecord
// is defined.
std::vector<std::string> HistoryFieldKeys();

HistoryOptions DeclareHistory(Command& command) {
    HistoryOptions o;
    // Once a value is given it goes through command.Mac, which accepts either separator.
    o.mac = &command.Add({"mac",
                          "Only the writes to this device (00:1A:2B:3C:4D:5E or "
                          "00-1A-2B-3C-4D-5E).",
                          "MAC"});
    o.run = &command.Add({"run", "Only the writes of this apply run, or of its undo.", "RUN-ID"});
    o.since = &command.Add({"since",
                            "Only the writes at or after TIME: 2026-12-16 (from its midnight) or "
                            "2026-12-16T10:20[:30[.123]], local time unless it ends in Z or an "
                            "offset like +01:00 (or UTC, with --utc given).",
                            "TIME"});
    o.until = &command.Add({"until",
                            "Only the writes at or before TIME, in the form --since takes; a date "
                            "alone takes in the whole day.",
                            "TIME"});
    o.utc = &command.Add({"utc",
                          "Show the table's times in UTC, and read the times of --since and "
                          "--until without an offset as UTC."});
    o.limit = &command.Add({"limit", "List the newest N writes that match only.", "N"});
    o.output.Declare(command,
                     {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv}, true);
    // Completion offers every history field for --fields, the remembered MACs for --mac and, for
    // --run, the journal's run ids, newest first.
    command.valueCompleters["fields"] = [](Platform&) { return HistoryFieldKeys(); };
    command.valueCompleters["mac"] = [](Platform&) { return RememberedMacs(); };
    command.valueCompleters["run"] = [](Platform&) { return JournalIds(true); };
    return o;
}

void DescribeHistory(Command& command) { DeclareHistory(command); }

// When a journal entry was made, from the UTC text the file holds; none for a time it cannot read.
std::optional<QDateTime> EntryTime(const std::string& text) {
    // An entry whose time text ParseUtcTime cannot read gets no time. Callers then show the text
    // as it stands.
    const auto ms = journal::ParseUtcTime(text);
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc());
}

using Filter = journal::RecordFilter;

// Empty text becomes an empty value, so the field reads as having no value rather than as an empty
// string.
FieldValue TextOrNone(const std::string& text) {
    return text.empty() ? FieldValue{} : FieldValue{text};
}

// Seven fields of one set of values, every key present whether or not there are values.
void AddParameters(Record& record, const char* const keys[7],
                   const std::optional<IpParameters>& p) {
    // Without values, the defaults only fill expressions that shown then discards. All seven keys
    // still appear, each with an empty value. The flags appear both as their number and as three
    // decoded switches.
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

// Each array lists seven keys in the order AddParameters fills them: address, mask, gateway, raw
// flags, then the three switches.
constexpr const char* PreviousKeys[7] = {"previous_ip",     "previous_mask", "previous_gateway",
                                         "previous_flags",  "previous_dhcp", "previous_ip_gleaning",
                                         "previous_auto_ip"};
constexpr const char* RequestedKeys[7] = {
    "requested_ip",   "requested_mask",        "requested_gateway", "requested_flags",
    "requested_dhcp", "requested_ip_gleaning", "requested_auto_ip"};
constexpr const char* ReadBackKeys[7] = {
    "read_back_ip",   "read_back_mask",        "read_back_gateway", "read_back_flags",
    "read_back_dhcp", "read_back_ip_gleaning", "read_back_auto_ip"};

// One write with its outcome; the same keys in the same order for every record. Times are the
// file's UTC text.
Record HistoryRecord(const JournalRecord& r) {
    // The interfaces are joined with commas, as in "eth0,eth1". The field order is: the write's
    // own fields, previous, requested, undoes, outcome, outcome time, read-back and detail. A
    // write with no outcome has empty values for every outcome key.
    const journal::WriteEntry& w = r.write;
    std::string interfaces;
    for (const std::string& name : w.interfaces)
        interfaces += (interfaces.empty() ? "" : ",") + name;
    Record record = {{"id", w.id},
                     {"time", w.time},
                     {"tool", w.tool},
                     {"command", w.command},
                     {"run_id", TextOrNone(w.runId)},
                     {"user", w.user},
                     {"host", w.host},
                     {"mac", FormatMacAddress(w.mac)},
                     {"interfaces", interfaces}};
    AddParameters(record, PreviousKeys, w.previous);
    AddParameters(record, RequestedKeys, w.requested);
    record.push_back({"undoes", TextOrNone(w.undoes)});
    const std::optional<journal::OutcomeEntry>& o = r.outcome;
    record.push_back(
        {"outcome", o ? FieldValue{std::string(journal::OutcomeName(o->outcome))} : FieldValue{}});
    record.push_back({"outcome_time", o ? FieldValue{o->time} : FieldValue{}});
    AddParameters(record, ReadBackKeys, o ? o->readBack : std::nullopt);
    record.push_back({"detail", o ? TextOrNone(o->detail) : FieldValue{}});
    return record;
}

std::vector<std::string> Keys(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

// The keys come from a record built from an empty JournalRecord. The completion and the default
// field list therefore follow whatever HistoryRecord emits.
std::vector<std::string> HistoryFieldKeys() { return Keys(HistoryRecord(JournalRecord{})); }

// "+01:00", "-03:30" or, for UTC itself, "+00:00".
std::string OffsetText(int seconds) {
    // The sign comes from seconds, and the division uses the absolute value, so the remainder is
    // never negative. 3600 gives "+01:00", -12600 gives "-03:30" and 0 gives "+00:00".
    const int minutes = std::abs(seconds) / 60;
    char text[32];  // room for any int: the compiler cannot bound the hours
    std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

// How the table shows times: in local time (or UTC with --utc), the offset in the header when
// every time listed has the same one, else beside each time.
class TableTimes {
public:
    // Looks at both the write time and the outcome time of every listed record. Local offsets can
    // differ across a clock change, and one difference is enough to mark the times mixed. With
    // --utc the header reads "TIME (UTC)". With one shared offset it reads "TIME (+01:00)", and
    // with no readable time it uses the current local offset. With mixed offsets it reads just
    // "TIME", and each cell carries its own offset.
    TableTimes(const std::vector<const JournalRecord*>& records, bool utc) : utc_(utc) {
        std::optional<int> offset;
        for (const JournalRecord* r : records)
            for (const std::string* text :
                 {&r->write.time, r->outcome ? &r->outcome->time : nullptr})
                if (text != nullptr)
                    if (const auto time = EntryTime(*text)) {
                        const int here = Shown(*time).offsetFromUtc();
                        if (offset && *offset != here) mixed_ = true;
                        offset = here;
                    }
        if (utc_)
            header_ = "TIME (UTC)";
        else if (!mixed_)
            header_ = "TIME (" +
                      OffsetText(offset.value_or(QDateTime::currentDateTime().offsetFromUtc())) +
                      ")";
        else
            header_ = "TIME";
    }

    const std::string& Header() const { return header_; }

    // "2026-12-16 11:20", to the minute for the default table, to the millisecond for a chosen
    // field; text that is no time passes as it is.
    std::string Cell(const std::string& text, bool precise) const {
        const auto time = EntryTime(text);
        if (!time) return text;
        const QDateTime shown = Shown(*time);
        std::string cell =
            shown.toString(precise ? "yyyy-MM-dd HH:mm:ss.zzz" : "yyyy-MM-dd HH:mm").toStdString();
        // A precise cell always carries its zone, Z or an offset. A minute cell carries it only
        // when the offsets are mixed.
        if (precise || mixed_) cell += utc_ ? "Z" : OffsetText(shown.offsetFromUtc());
        return cell;
    }

private:
    // Only the display zone changes; the instant is the same.
    QDateTime Shown(const QDateTime& time) const {
        return utc_ ? time.toUTC() : time.toLocalTime();
    }
    bool utc_;
    bool mixed_ = false;
    std::string header_;
};

// Underscores become spaces and letters become capitals, so "outcome_time" gives "OUTCOME TIME".
std::string TableHeader(const std::string& key) {
    std::string h = key;
    for (char& c : h) c = c == '_' ? ' ' : static_cast<char>(std::toupper(c));
    return h;
}

// The default columns: time, the id's first characters, the tool, the device, the
// address change and the outcome. Text from the file is cleaned on a terminal.
std::string Table(const std::vector<const JournalRecord*>& records, const Console& console,
                  const TableTimes& times, bool header) {
    // A write without an outcome shows "-" in the OUTCOME column. The MAC is formatted rather than
    // passed through Shown.
    std::vector<std::vector<std::string>> cells;
    for (const JournalRecord* r : records) {
        const journal::WriteEntry& w = r->write;
        cells.push_back(
            {Shown(console, times.Cell(w.time, false)),
             Shown(console, w.id.substr(0, ShortIdLength)), Shown(console, w.tool),
             FormatMacAddress(w.mac),
             ChangeText(w.previous, w.requested, ChangeArrow(console, console.outIsTerminal)),
             r->outcome ? journal::OutcomeName(r->outcome->outcome) : "-"});
    }
    // On a terminal the tool goes first, then the id; the change is shortened last.
    TableFit fit = OutFit(console);
    // The indices count from the time column at 0, so 2 is TOOL, 1 is ID and 4 is CHANGE.
    fit.drop = {2, 1};
    fit.cut = 4;
    return FormatTable({times.Header(), "ID", "TOOL", "MAC", "CHANGE", "OUTCOME"}, cells, header,
                       fit);
}

// The fields chosen with --fields, as a table.
std::string FieldTable(const std::vector<Record>& records, const std::vector<std::string>& keys,
                       const Console& console, const TableTimes& times, bool header) {
    // Only the keys "time" and "outcome_time" are reformatted, to the millisecond. An empty value
    // shows as "-", so no cell is blank.
    std::vector<std::string> headers;
    for (const std::string& key : keys) headers.push_back(TableHeader(key));
    std::vector<std::vector<std::string>> cells;
    for (const Record& record : records) {
        std::vector<std::string> line;
        for (const Field& f : record) {
            std::string text = PlainText(f.value);
            const std::string key = f.key;
            if (key == "time" || key == "outcome_time") text = times.Cell(text, true);
            line.push_back(text.empty() ? "-" : Shown(console, text));
        }
        cells.push_back(line);
    }
    return FormatTable(headers, cells, header);
}

// A time for --since or --until: a date, or a date and a time, in local time unless it names
// its offset (or --utc is given). A date alone is its midnight; `dateOnly` says so.
std::optional<QDateTime> ParseTime(const std::string& text, bool utc, bool& dateOnly) {
    // A zone can follow only a time, because its group sits inside the optional time part.
    // "2026-12-16Z" does not match, while "2026-12-16 10:20+0100" does.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,3})?)?)(Z|[+-]\\d{2}:?"
        "\\d{2})?)?$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(text));
    if (!match.hasMatch()) return std::nullopt;
    // The pattern checks only digits; QDate rejects a day like 2026-02-30.
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    dateOnly = match.captured(2).isEmpty();
    QTime time(0, 0);
    if (!dateOnly) {
        // A fraction of a second is tenths, hundredths or thousandths: ".5" is 500 ms.
        QString clock = match.captured(2);
        // Padding to twelve characters: "10:20" becomes "10:20:00.000", "10:20:30" becomes
        // "10:20:30.000" and "10:20:30.5" becomes "10:20:30.500".
        if (clock.size() == 5) clock += ":00";
        if (clock.size() == 8) clock += ".";
        while (clock.size() < 12) clock += '0';
        // QTime rejects an hour like 25 or a minute like 61.
        time = QTime::fromString(clock, "HH:mm:ss.zzz");
        if (!time.isValid()) return std::nullopt;
    }
    const QString zone = match.captured(3);
    if (zone.isEmpty()) {
        // A time without a zone is read as UTC with --utc, and as system local time otherwise.
        QDateTime local(date, time, utc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
        if (!local.isValid()) return std::nullopt;  // a local time that a clock change skipped
        return local;
    }
    if (zone == "Z") return QDateTime(date, time, QTimeZone::utc());
    // The colon is optional: "+01:30" and "+0130" both give 1 h 30 min, which is 5400 s, and
    // "-03:30" gives -12600 s.
    QString digits = zone.mid(1);
    digits.remove(':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.mid(2).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int seconds = (hours * 3600 + minutes * 60) * (zone.front() == '-' ? -1 : 1);
    return QDateTime(date, time, QTimeZone(seconds));
}

Filter ReadFilter(const Command& command, const HistoryOptions& o) {
    Filter filter;
    // An unset option leaves its part of the filter at the default of a new RecordFilter.
    if (command.Parser().isSet(*o.mac)) {
        filter.mac = command.Mac(command.Once(*o.mac));
    }
    if (command.Parser().isSet(*o.run)) {
        filter.run = command.Once(*o.run);
        // "--run=" with nothing after it is refused rather than treated as matching every run.
        if (filter.run.empty()) command.Usage("--run needs a run id");
    }
    const bool utc = command.Parser().isSet(*o.utc);
    // Every parse failure names the option by its last name and quotes the text that was given.
    const auto time = [&](const QCommandLineOption& option, bool& dateOnly) {
        const std::string text = command.Once(option);
        const auto parsed = ParseTime(text, utc, dateOnly);
        if (!parsed)
            command.Usage("--" + option.names().constLast().toStdString() +
                          " needs a date or a date and time like 2026-12-16, 2026-12-16T10:20 "
                          "or 2026-12-16T10:20:30+01:00, not '" +
                          text + "'");
        return *parsed;
    };
    // Only --until looks at dateOnly. The --since date is already its own midnight, so its flag is
    // overwritten and never read.
    bool dateOnly = false;
    if (command.Parser().isSet(*o.since))
        filter.sinceMs = time(*o.since, dateOnly).toMSecsSinceEpoch();
    if (command.Parser().isSet(*o.until)) {
        const QDateTime until = time(*o.until, dateOnly);
        // A date alone for --until becomes an exclusive bound at the next midnight, taking in the
        // whole day: --until 2026-12-16 keeps writes before 2026-12-17 00:00. A full time is kept
        // as an inclusive bound.
        if (dateOnly)
            filter.beforeMs = until.addDays(1).toMSecsSinceEpoch();
        else
            filter.untilMs = until.toMSecsSinceEpoch();
    }
    return filter;
}

int RunHistoryCommand(Command& command, Platform& /*platform*/, const QStringList& arguments) {
    const HistoryOptions o = DeclareHistory(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    // History takes no operands, and any that are given are refused.
    command.Positionals(0);
    const Filter filter = ReadFilter(command, o);
    const Format format = o.output.Chosen(command);
    const std::vector<std::string> keys = o.output.Fields(command, HistoryFieldKeys());
    const bool chosenFields = command.Parser().isSet(*o.output.fields);
    const bool header = o.output.Header(command);
    // 0 is the default and means no limit. A given --limit must lie between 1 and 1000000000.
    const int limit = command.Number(*o.limit, 0, 1, 1'000'000'000);
    const Console& console = command.Out();

    journal::PairedReading reading;
    try {
        // A journal that cannot be read ends the command with status 3.
        reading = journal::ReadRecords(journal::Journal::DefaultPath());
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, error.what()};
    }
    // Warnings name the file, the line and the reason, never the text of the bad line.
    for (const std::string& warning : reading.warnings) command.Warning(warning);

    const std::vector<JournalRecord>& records = reading.records;
    std::vector<const JournalRecord*> listed;
    // Walking from the end lists the newest write first. The limit counts only matching writes:
    // with --limit 2, the two newest matches are kept.
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (filter.Matches(*r) && (limit == 0 || listed.size() < static_cast<std::size_t>(limit)))
            listed.push_back(&*r);

    std::vector<Record> rows;
    for (const JournalRecord* r : listed) rows.push_back(SelectFields(HistoryRecord(*r), keys));
    // The table's offset and header come from the listed records only.
    const TableTimes times(listed, command.Parser().isSet(*o.utc));
    switch (format) {
        case Format::Json:
            console.out << FormatJson(Versioned(shape::HistoryEntry, rows));
            break;
        case Format::Jsonl:
            console.out << FormatJsonLines(Versioned(shape::HistoryEntry, rows));
            break;
        case Format::Csv:
            // CSV and TSV cells are cleaned by Shown(console, rows) before they are written.
            console.out << FormatCsv(keys, Shown(console, rows), header);
            break;
        case Format::Tsv:
            console.out << FormatTsv(keys, Shown(console, rows), header);
            break;
        case Format::Table:
            // With nothing listed the table prints nothing, not even its header.
            if (listed.empty()) break;
            console.out << (chosenFields ? FieldTable(rows, keys, console, times, header)
                                         : Table(listed, console, times, header));
            break;
    }
    // Nothing to list is an answer, not a failure; it is said on stderr, so that the output
    // stays a document of no records.
    if (listed.empty() && !command.quiet)
        console.err << Program << " history: "
                    << (records.empty() ? "the journal holds no writes yet"
                                        : "no journalled write matches")
                    << "\n";
    return ExitSuccess;
}

}  // namespace

// Collects the write ids, or the run ids when runs is true, newest first. Each id is taken once,
// and empty ids are skipped. A journal that cannot be read yields an empty list.
std::vector<std::string> JournalIds(bool runs) {
    std::vector<std::string> ids;
    try {
        const std::vector<JournalRecord> records =
            journal::ReadRecords(journal::Journal::DefaultPath()).records;
        for (auto r = records.rbegin(); r != records.rend(); ++r) {
            const std::string& id = runs ? r->write.runId : r->write.id;
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    } catch (const journal::JournalError&) {
        // No journal, nothing to offer.
    }
    return ids;
}

// Its run function is RunHistoryCommand, and RunHistory runs the same spec directly.
const CommandSpec HistoryCommand = {
    "history",
    "list the journalled writes, newest first, each with its outcome",
    "",
    "  kelvaro-cli history\n"
    "  kelvaro-cli history --mac 00:1A:2B:3C:4D:5E --since 2026-12-01 --limit 20\n"
    "  kelvaro-cli history --run 3f9c0a1b2c3d4e5f --format json\n",
    DescribeHistory,
    RunHistoryCommand};

// Runs history with its own Command, apart from RunCli. Only a Failure is caught and turned into
// its status, with the prefix "program history:". Other exceptions reach the caller.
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
