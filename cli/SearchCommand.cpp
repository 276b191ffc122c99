// kelvaro-cli search: every device that answers, in the format asked for.

#include <algorithm>

#include "CommandTable.h"

namespace kelvaro::cli {
namespace {

// The option groups plus the handles for --sort and --mac, read back after Parse.
struct SearchCommandOptions {
    SearchOptions search;
    OutputOptions output;
    NarrationOptions narration;
    const QCommandLineOption* sort = nullptr;
    const QCommandLineOption* mac = nullptr;
};

// Declares the search, output, sort, mac and narration options with their completers. Both
// Describe and Run call it, so help and a run see the same options.
SearchCommandOptions Declare(Command& command) {
    SearchCommandOptions o;
    o.search.Declare(command);
    // Search offers every output format, including CSV and TSV; the --fields completer lists every
    // device field key.
    o.output.Declare(command,
                     {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv}, true);
    command.valueCompleters["fields"] = [](Platform&) { return DeviceFieldKeys; };
    o.sort = &command.Add({"sort",
                           "Order the devices by mac (then interface; the default) or keep the "
                           "order in which they answered (arrival).",
                           "ORDER"});
    command.valueCompleters["sort"] = [](Platform&) {
        return std::vector<std::string>{"mac", "arrival"};
    };
    o.mac = &command.Add({"mac", "List only the device with MAC address MAC (repeatable).", "MAC"});
    command.valueCompleters["mac"] = [](Platform&) { return RememberedMacs(); };
    o.narration.Declare(command);
    return o;
}

void Describe(Command& command) { Declare(command); }

// Builds the whole output text. Each row is first reduced to the selected keys. JSON and JSON
// Lines keep the texts as reported, while CSV, TSV and the tables pass them through Shown for the
// console. Without --fields the fixed search table is used; with --fields a generic table gets one
// column per key.
std::string Output(const std::vector<DeviceRow>& rows, Format format,
                   const std::vector<std::string>& keys, bool header, bool allFields,
                   const Console& console) {
    std::vector<Record> records;
    for (const DeviceRow& row : rows) records.push_back(SelectFields(RowFields(row), keys));
    switch (format) {
        case Format::Json:
            return FormatJson(Versioned(shape::Device, std::move(records)));
        case Format::Jsonl:
            return FormatJsonLines(Versioned(shape::Device, std::move(records)));
        case Format::Csv:
            return FormatCsv(keys, Shown(console, std::move(records)), header);
        case Format::Tsv:
            return FormatTsv(keys, Shown(console, std::move(records)), header);
        case Format::Table:
            break;
    }
    // An empty table prints nothing at all, not even a header; Run reports the empty case itself.
    if (rows.empty()) return "";
    if (allFields) {
        // The interface's name is the one text in the table that the system, not the device
        // family's fixed layout, decides.
        std::vector<DeviceRow> shown = rows;
        // Only the interface name is passed through Shown; the other cells of the fixed table are
        // left as FormatSearchTable makes them.
        for (DeviceRow& row : shown) row.interfaceName = Shown(console, row.interfaceName);
        return FormatSearchTable(shown, header, OutFit(console));
    }
    records = Shown(console, std::move(records));
    std::vector<std::string> headers;
    for (const std::string& key : keys) {
        // Headers come from the keys: after_reboot_ip becomes "AFTER REBOOT IP".
        std::string h = key;
        for (char& c : h) c = c == '_' ? ' ' : static_cast<char>(std::toupper(c));
        headers.push_back(h);
    }
    std::vector<std::vector<std::string>> cells;
    for (const Record& record : records) {
        std::vector<std::string> line;
        // "-" where the device reports nothing; an empty text (no switch on) stays empty.
        for (const Field& f : record)
            line.push_back(std::holds_alternative<std::monostate>(f.value) ? "-"
                                                                           : PlainText(f.value));
        cells.push_back(line);
    }
    return FormatTable(headers, cells, header);
}

// Reads the options, searches, remembers every MAC found, narrows the rows to the --mac list, and
// prints them. Output is written before the empty check, so a structured format still prints
// whatever it makes of no rows before the failure.
int Run(Command& command, Platform& platform, const QStringList& arguments) {
    const SearchCommandOptions o = Declare(command);
    if (!command.Parse(arguments)) return ExitSuccess;
    // Positionals(0): search takes no operands.
    command.Positionals(0);
    o.narration.Apply(command);
    const int listenMs = o.search.ListenMs(command);
    const Format format = o.output.Chosen(command);
    const std::vector<std::string> keys = o.output.Fields(command, DeviceFieldKeys);
    const std::string order = command.Once(*o.sort);
    // An empty --sort keeps the default, mac order; only "arrival" changes the order passed to
    // RunSearch.
    if (!order.empty() && order != "mac" && order != "arrival")
        command.Usage("--sort must be mac or arrival, not '" + order + "'");
    std::vector<MacAddress> macs;
    for (const QString& text : command.Parser().values(*o.mac)) {
        const auto mac = ParseMacAddress(text.toStdString());
        // Every --mac value must parse, and one bad value stops the run with a usage error.
        if (!mac) command.Usage("--mac " + NotAMacAddress(text.toStdString()));
        macs.push_back(*mac);
    }
    const std::vector<std::string> interfaces = o.search.Interfaces(command, platform);

    SearchOutcome found =
        RunSearch(command, platform, listenMs, interfaces, order == "arrival", true, true);
    // MACs are remembered from every answering device before the --mac filter, so completers also
    // learn devices that are filtered out here.
    RememberMacs(found.rows);
    // Keeps only rows whose MAC is in the --mac list; with no --mac, all rows stay.
    if (!macs.empty())
        found.rows.erase(std::remove_if(found.rows.begin(), found.rows.end(),
                                        [&](const DeviceRow& row) {
                                            return std::find(macs.begin(), macs.end(), row.Mac()) ==
                                                   macs.end();
                                        }),
                         found.rows.end());
    command.Out().out << Output(found.rows, format, keys, o.output.Header(command),
                                !command.Parser().isSet(*o.output.fields), command.Out());
    // No rows, whether none answered or --mac matched none, exits with ExitNothingFound after the
    // output.
    if (found.rows.empty())
        throw Failure{ExitNothingFound,
                      "no device answered within " + std::to_string(listenMs) +
                          " ms; check the cable and that the firewall lets UDP port 5002 in"};
    return ExitSuccess;
}

}  // namespace

const CommandSpec SearchCommand = {
    "search",
    "list every device that answers a search",
    "",
    "  kelvaro-cli search\n"
    "  kelvaro-cli search --interface eth1 --format json\n"
    "  kelvaro-cli search --format csv --fields mac,after_reboot_ip > devices.csv\n",
    Describe,
    Run};

}  // namespace kelvaro::cli
