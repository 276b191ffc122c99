#include "HistoryCommand.h"

#include <QCommandLineParser>
#include <QString>
#include <algorithm>
#include <cctype>
#include <optional>

#include "AddressRules.h"
#include "DeviceRows.h"
#include "Journal.h"
#include "Output.h"

namespace kelvaro::cli {
namespace {

using journal::IpParameters;
using journal::JournalRecord;

constexpr char Context[] = "kelvaro-cli history: ";

struct UsageError {
    std::string message;
};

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

// Text read from the journal file goes to a terminal with its control characters replaced, so
// that an edited journal cannot drive the terminal.
class Cleaner {
public:
    explicit Cleaner(bool terminal) : terminal_(terminal) {}
    std::string operator()(const std::string& text) const {
        if (!terminal_) return text;
        QString shown = QString::fromStdString(text);
        for (QChar& c : shown)
            if (c.category() == QChar::Other_Control) c = u'?';
        return shown.toStdString();
    }

private:
    bool terminal_;
};

FieldValue TextOrNone(const std::string& text) {
    return text.empty() ? FieldValue{} : FieldValue{text};
}

void AddParameters(Record& record, const char* const keys[7],
                   const std::optional<IpParameters>& p) {
    // Every key whether or not there are values, so that every record has the same keys.
    const IpParameters values = p.value_or(IpParameters{});
    const auto shown = [&](FieldValue value) { return p ? value : FieldValue{}; };
    record.insert(record.end(), {{keys[0], shown(DottedQuad(values.ip))},
                                 {keys[1], shown(DottedQuad(values.mask))},
                                 {keys[2], shown(DottedQuad(values.gateway))},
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

// One write with its outcome; the same keys in the same order for every record.
Record HistoryRecord(const JournalRecord& r, const Cleaner& clean) {
    const journal::WriteEntry& w = r.write;
    std::string interfaces;
    for (const std::string& name : w.interfaces)
        interfaces += (interfaces.empty() ? "" : ",") + clean(name);
    Record record = {{"id", clean(w.id)},
                     {"time", clean(w.time)},
                     {"tool", clean(w.tool)},
                     {"command", clean(w.command)},
                     {"run_id", TextOrNone(clean(w.runId))},
                     {"user", clean(w.user)},
                     {"host", clean(w.host)},
                     {"mac", journal::FormatMac(w.mac)},
                     {"interfaces", interfaces}};
    AddParameters(record, PreviousKeys, w.previous);
    AddParameters(record, RequestedKeys, w.requested);
    record.push_back({"undoes", TextOrNone(clean(w.undoes))});
    record.push_back(
        {"outcome", r.outcome ? FieldValue{std::string(journal::OutcomeName(r.outcome->outcome))}
                              : FieldValue{}});
    record.push_back(
        {"outcome_time", r.outcome ? FieldValue{clean(r.outcome->time)} : FieldValue{}});
    AddParameters(record, ReadBackKeys, r.outcome ? r.outcome->readBack : std::nullopt);
    record.push_back({"detail", r.outcome ? TextOrNone(clean(r.outcome->detail)) : FieldValue{}});
    return record;
}

std::vector<std::string> Keys(const Record& record) {
    std::vector<std::string> keys;
    for (const Field& f : record) keys.push_back(f.key);
    return keys;
}

std::string Values(const IpParameters& p) {
    return DottedQuad(p.ip) + " " + DottedQuad(p.mask) + " " + DottedQuad(p.gateway);
}

std::string Table(const std::vector<const JournalRecord*>& records, const Cleaner& clean) {
    std::vector<std::vector<std::string>> cells;
    for (const JournalRecord* r : records) {
        std::string command = clean(r->write.command);
        if (!r->write.undoes.empty()) command += " of " + clean(r->write.undoes);
        if (!r->write.runId.empty()) command += " (run " + clean(r->write.runId) + ")";
        cells.push_back({clean(r->write.time), clean(r->write.id), clean(r->write.tool), command,
                         journal::FormatMac(r->write.mac), Values(r->write.previous),
                         Values(r->write.requested),
                         r->outcome ? journal::OutcomeName(r->outcome->outcome) : "-"});
    }
    return FormatTable({"TIME", "ID", "TOOL", "COMMAND", "MAC", "FROM", "TO", "OUTCOME"}, cells);
}

// FormatJson's array of one object on one line: white space outside strings dropped, brackets
// off, so that a JSON line and the JSON array agree value for value.
std::string JsonLine(const Record& record) {
    const std::string json = FormatJson({record});
    std::string line;
    bool inString = false, escaped = false;
    for (char c : json) {
        if (inString) {
            line += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '"') inString = true;
        line += c;
    }
    const auto open = line.find('{');
    const auto close = line.rfind('}');
    return line.substr(open, close - open + 1) + "\n";
}

std::string OptionValue(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        throw UsageError{"--" + option.names().constLast().toStdString() + " is given twice"};
    return values.isEmpty() ? std::string() : values.front().toStdString();
}

std::string Help(const QCommandLineParser& parser) {
    std::string options = parser.helpText().toStdString();
    const auto firstBreak = options.find('\n');
    options = firstBreak == std::string::npos ? options : options.substr(firstBreak + 1);
    std::string summary = HistorySummary;
    summary.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
    return std::string("Examples:\n") + HistoryExamples + "\nUsage: kelvaro-cli " + HistoryUsage +
           "\n\n" + summary +
           ", each with its outcome: verified, not_verified, written (sent without "
           "verification) or not_sent. The journal is $XDG_STATE_HOME/kelvaro/journal.jsonl "
           "(~/.local/state/kelvaro/journal.jsonl).\nExit status: 0 writes listed; 1 none "
           "matches; 2 bad usage; 3 the journal cannot be read.\n" +
           options;
}

int History(const QStringList& arguments, const Console& console) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption mac("mac",
                                 "Only writes to this device (00:1A:2B:3C:4D:5E or "
                                 "00-1A-2B-3C-4D-5E).",
                                 "MAC");
    const QCommandLineOption run("run", "Only the writes of this apply run, or of its undo.",
                                 "RUN-ID");
    const QCommandLineOption since("since",
                                   "Only writes at or after TIME, UTC: 2026-12-16 or "
                                   "2026-12-16T10:20[:30[.123]][Z].",
                                   "TIME");
    const QCommandLineOption format(
        {"f", "format"}, "Output as table, json, jsonl or csv (default table).", "FORMAT");
    parser.addOptions({help, mac, run, since, format});
    if (!parser.parse(QStringList{QStringLiteral("kelvaro-cli")} + arguments))
        throw UsageError{parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        console.out << Help(parser);
        return ExitSuccess;
    }
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{"unexpected argument '" +
                         parser.positionalArguments().front().toStdString() + "'"};

    Filter filter;
    if (parser.isSet(mac)) {
        const std::string text = OptionValue(parser, mac);
        filter.mac = ParseMacAddress(text);
        if (!filter.mac)
            throw UsageError{"'" + text + "' is not a MAC address like 00:1A:2B:3C:4D:5E"};
    }
    if (parser.isSet(run)) {
        filter.run = OptionValue(parser, run);
        if (filter.run.empty()) throw UsageError{"--run needs a run id"};
    }
    if (parser.isSet(since)) {
        const std::string text = OptionValue(parser, since);
        filter.sinceMs = journal::ParseUtcTime(text);
        if (!filter.sinceMs)
            throw UsageError{
                "--since needs a UTC date or date-time like 2026-12-16 or "
                "2026-12-16T10:20:30, not '" +
                text + "'"};
    }
    const std::string style = parser.isSet(format) ? OptionValue(parser, format) : "table";
    if (style != "table" && style != "json" && style != "jsonl" && style != "csv")
        throw UsageError{"--format must be table, json, jsonl or csv, not '" + style + "'"};

    const journal::Journal journal(journal::Journal::DefaultPath());
    const journal::Reading reading = journal.Read();
    const Cleaner clean(console.outIsTerminal);
    // Warnings quote the journal's path and reasons only, never the text of a bad line.
    for (const std::string& warning : reading.warnings)
        console.err << Context << "warning: " << warning << "\n";

    const std::vector<JournalRecord> records = journal::PairEntries(reading.entries);
    std::vector<const JournalRecord*> shown;
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (filter.Matches(*r)) shown.push_back(&*r);

    std::vector<Record> rows;
    for (const JournalRecord* r : shown) rows.push_back(HistoryRecord(*r, clean));
    if (style == "table") {
        console.out << Table(shown, clean);
    } else if (style == "json") {
        console.out << FormatJson(rows);
    } else if (style == "jsonl") {
        for (const Record& row : rows) console.out << JsonLine(row);
    } else {
        const Record empty = HistoryRecord(JournalRecord{}, clean);
        console.out << FormatCsv(Keys(empty), rows);
    }
    return shown.empty() ? ExitNothingFound : ExitSuccess;
}

}  // namespace

int RunHistory(const QStringList& arguments, Platform& /*platform*/, const Console& console) {
    try {
        return History(arguments, console);
    } catch (const UsageError& error) {
        console.err << Context << error.message << " (see 'kelvaro-cli history --help')\n";
        return ExitUsage;
    } catch (const journal::JournalError& error) {
        console.err << Context << error.what() << "\n";
        return ExitNetwork;
    }
}

}  // namespace kelvaro::cli
