#include "Commands.h"

#include <QCommandLineParser>
#include <QFile>
#include <QString>
#include <array>
#include <cctype>
#include <optional>

#include "AddressRules.h"
#include "CodePage.h"
#include "ConfigDatagram.h"
#include "DeviceSearch.h"
#include "EchoTest.h"
#include "Exception.h"
#include "Output.h"
#include "Plan.h"
#include "RawExchange.h"
#include "VerifiedWrite.h"

#ifndef KELVARO_VERSION
#define KELVARO_VERSION "0"
#endif

namespace kelvaro::cli {
namespace {

constexpr char Program[] = "kelvaro-cli";
constexpr int MaxListenMs = 60'000;
constexpr int MaxRetries = 10;
constexpr int MaxEchoes = 1000;
constexpr int DefaultEchoes = 4;  // as many as one click of the Test page sends
constexpr std::int32_t EchoTimeoutMs = 100;
constexpr qint64 MaxPlanBytes = 1 << 20;

// A refusal or error that ends a command: one line on stderr and its exit status.
struct Failure {
    int status;
    std::string message;
};

struct CommandSpec {
    const char* name;
    const char* summary;
    const char* usage;
    const char* operands;  // what the command takes besides its options
    const char* examples;
};

const std::array<CommandSpec, 5> Commands = {{
    {"search", "list every device that answers a search",
     "search [--interface NAME]... [--timeout MS] [--format table|json|csv]", "",
     "  kelvaro-cli search\n"
     "  kelvaro-cli search --interface eth1 --format json\n"
     "  kelvaro-cli search --timeout 2000 --format csv > devices.csv\n"},
    {"set", "write a new address, mask and gateway into one device and verify it",
     "set MAC --ip A --mask M [--gateway G] [--interface NAME]... [--no-verify] [--retries N] "
     "[--force]",
     "MAC",
     "  kelvaro-cli set 00:1A:2B:3C:4D:5E --ip 192.168.0.10 --mask 255.255.255.0 "
     "--gateway 192.168.0.1\n"
     "  kelvaro-cli set 00-1A-2B-3C-4D-5E --ip 10.0.0.5 --mask 255.0.0.0 --retries 4\n"},
    {"apply", "write the rows of a CSV plan into their devices and verify them",
     "apply PLAN.csv [--dry-run] [--format table|json] [--interface NAME]... [--retries N]",
     "PLAN.csv",
     "  kelvaro-cli apply site.csv --dry-run\n"
     "  kelvaro-cli apply site.csv\n"
     "  kelvaro-cli apply site.csv --format json > result.json\n"},
    {"ping", "send ICMP echoes to a device, as the Test page does", "ping ADDRESS [-c N]",
     "ADDRESS",
     "  kelvaro-cli ping 192.168.0.10\n"
     "  kelvaro-cli ping 192.168.0.10 -c 10\n"},
    {"exchange", "send one line of text to UDP port 5001 of a device and print its answer",
     "exchange ADDRESS TEXT", "ADDRESS and TEXT",
     "  kelvaro-cli exchange 192.168.0.10 status\n"
     "  kelvaro-cli exchange 192.168.0.10 'version?'\n"},
}};

std::string TopHelp() {
    std::string text =
        "Examples:\n"
        "  kelvaro-cli search\n"
        "  kelvaro-cli set 00:1A:2B:3C:4D:5E --ip 192.168.0.10 --mask 255.255.255.0 "
        "--gateway 192.168.0.1\n"
        "  kelvaro-cli apply site.csv\n\n"
        "Usage: kelvaro-cli COMMAND [OPTIONS]\n"
        "       kelvaro-cli COMMAND --help\n"
        "       kelvaro-cli --version\n\n"
        "Finds the devices on every local network segment by UDP broadcast on port 5002, shows\n"
        "their IP parameters and writes new ones, checking that each write took.\n\n"
        "Commands:\n";
    for (const CommandSpec& c : Commands) {
        std::string name = c.name;
        name.resize(10, ' ');
        text += "  " + name + c.summary + "\n";
    }
    text +=
        "\nExit status: 0 success; 1 nothing found or a device not found; 2 bad usage or\n"
        "refused; 3 network error; 4 written but not verified.\n";
    return text;
}

class Command {
public:
    Command(const CommandSpec& spec, const Console& console) : spec_(spec), console_(console) {
        parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    }

    QCommandLineParser& Parser() { return parser_; }
    const QCommandLineParser& Parser() const { return parser_; }

    // Parses the arguments after the command name. False when the command is done already
    // (help shown); raises Failure on bad usage.
    bool Parse(const QStringList& arguments) {
        const QCommandLineOption help({"h", "help"}, "Show this help.");
        parser_.addOption(help);
        if (!parser_.parse(QStringList{QString::fromLatin1(Program)} + arguments))
            Usage(parser_.errorText().toStdString());
        if (parser_.isSet(help)) {
            console_.out << Help();
            return false;
        }
        return true;
    }

    [[noreturn]] void Usage(const std::string& why) const {
        throw Failure{ExitUsage, why + " (see 'kelvaro-cli " + spec_.name + " --help')"};
    }

    std::string Once(const QCommandLineOption& option) const {
        const QStringList values = parser_.values(option);
        if (values.size() > 1)
            Usage("--" + option.names().constLast().toStdString() + " is given twice");
        return values.isEmpty() ? std::string() : values.front().toStdString();
    }

    int Number(const QCommandLineOption& option, int fallback, int low, int high) const {
        if (!parser_.isSet(option)) return fallback;
        const std::string text = Once(option);
        bool ok = false;
        const int value = QString::fromStdString(text).toInt(&ok, 10);
        if (!ok || value < low || value > high)
            Usage("--" + option.names().constLast().toStdString() + " needs a whole number from " +
                  std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'");
        return value;
    }

    QStringList Positionals(int count) const {
        const QStringList positional = parser_.positionalArguments();
        if (positional.size() < count) Usage(std::string(spec_.operands) + " missing");
        if (positional.size() > count)
            Usage("unexpected argument '" + positional.at(count).toStdString() + "'");
        return positional;
    }

    const Console& Out() const { return console_; }
    const char* Name() const { return spec_.name; }

private:
    std::string Help() const {
        std::string options = parser_.helpText().toStdString();
        // Qt's own usage line names the program only; ours names the command as well.
        const auto firstBreak = options.find('\n');
        options = firstBreak == std::string::npos ? options : options.substr(firstBreak + 1);
        std::string summary = spec_.summary;
        summary.front() =
            static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
        return std::string("Examples:\n") + spec_.examples + "\nUsage: kelvaro-cli " + spec_.usage +
               "\n\n" + summary + ".\n" + options;
    }

    const CommandSpec& spec_;
    const Console& console_;
    QCommandLineParser parser_;
};

Ipv4Address Address(const Command& command, const std::string& what, const std::string& text) {
    Ipv4Address address{};
    if (ParseDottedQuad(text, address.data()) != DottedQuadValid)
        command.Usage(what + " '" + text + "' is not a dotted quad like 192.168.0.10");
    return address;
}

Narrator MakeNarrator(const Console& console) {
    return Narrator{[&console](const std::string& line) {
                        if (console.progress) console.err << Program << ": " << line << "...\n";
                    },
                    [&console](const std::string& line) {
                        console.err << Program << ": warning: " << line << "\n";
                    }};
}

struct CommonSearchOptions {
    QCommandLineOption interface {
        {"i", "interface"}, "Search and write through interface NAME only (repeatable).", "NAME"
    };
    QCommandLineOption timeout{{"t", "timeout"},
                               "Listen MS milliseconds for replies to each search (default 1000).",
                               "MS"};
    std::vector<std::string> Interfaces(const QCommandLineParser& parser) const {
        std::vector<std::string> names;
        for (const QString& name : parser.values(interface)) names.push_back(name.toStdString());
        return names;
    }
};

SearchOutcome Search(Platform& platform, int listenMs, const std::vector<std::string>& interfaces,
                     const Console& console) {
    MakeNarrator(console).progress("searching for " + std::to_string(listenMs) + " ms");
    SearchOutcome outcome = SearchRows(platform, listenMs, interfaces);
    if (outcome.dropped > 0)
        console.err << Program << ": kept the first " << ReplyLimit << " replies and dropped "
                    << outcome.dropped << " more\n";
    return outcome;
}

int RunSearch(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(Commands[0], console);
    CommonSearchOptions common;
    const QCommandLineOption format(
        {"f", "format"}, "Output as table, json or csv (default table).", "FORMAT", "table");
    command.Parser().addOptions({common.interface, common.timeout, format});
    if (!command.Parse(arguments)) return ExitSuccess;
    command.Positionals(0);
    const int listenMs = command.Number(common.timeout, SearchListenMs, 1, MaxListenMs);
    const std::string style = command.Once(format).empty() ? "table" : command.Once(format);
    if (style != "table" && style != "json" && style != "csv")
        command.Usage("--format must be table, json or csv, not '" + style + "'");

    const SearchOutcome found =
        Search(platform, listenMs, common.Interfaces(command.Parser()), console);
    std::vector<Record> records;
    for (const DeviceRow& row : found.rows) records.push_back(RowFields(row));
    if (style == "json")
        console.out << FormatJson(records);
    else if (style == "csv")
        console.out << FormatCsv(RowFieldKeys(), records);
    else if (!found.rows.empty())
        console.out << FormatSearchTable(found.rows);
    if (found.rows.empty())
        throw Failure{ExitNothingFound, "no device answered within " + std::to_string(listenMs) +
                                            " ms; check the cable and that the firewall lets UDP "
                                            "port 5002 in"};
    return ExitSuccess;
}

struct WriteOptions {
    CommonSearchOptions common;
    QCommandLineOption noVerify{"no-verify", "Send the write without searching again to check it."};
    QCommandLineOption retries{"retries",
                               "Write again up to N times while the device does not report the "
                               "new values (default 2).",
                               "N"};
    QCommandLineOption force{"force",
                             "Accept a mask with holes, a network or broadcast address, or a "
                             "gateway outside the subnet."};
    void AddTo(QCommandLineParser& parser) const {
        parser.addOptions({common.interface, common.timeout, noVerify, retries, force});
    }
    WriteSettings Settings(const Command& command) const {
        WriteSettings settings;
        settings.listenMs = command.Number(common.timeout, SearchListenMs, 1, MaxListenMs);
        settings.interfaces = common.Interfaces(command.Parser());
        settings.retries = command.Number(retries, DefaultRetries, 0, MaxRetries);
        settings.verify = !command.Parser().isSet(noVerify);
        return settings;
    }
};

std::string Values(const WriteRequest& request) {
    return DottedQuad(request.ip) + " mask " + DottedQuad(request.mask) + " gateway " +
           (request.gateway ? DottedQuad(*request.gateway) : std::string("unchanged"));
}

std::string Writes(int attempts) {
    return std::to_string(attempts) + (attempts == 1 ? " write" : " writes");
}

int RunSet(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(Commands[1], console);
    WriteOptions options;
    const QCommandLineOption ip("ip", "The address after reboot.", "A");
    const QCommandLineOption mask("mask", "The subnet mask after reboot.", "M");
    const QCommandLineOption gateway(
        "gateway", "The gateway after reboot (default: the device keeps its own).", "G");
    command.Parser().addPositionalArgument("MAC", "The device's MAC address, as search lists it.");
    command.Parser().addOptions({ip, mask, gateway});
    options.AddTo(command.Parser());
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(1);

    WriteRequest request;
    const std::string macText = positional.front().toStdString();
    const auto mac = ParseMacAddress(macText);
    if (!mac) command.Usage("'" + macText + "' is not a MAC address like 00:1A:2B:3C:4D:5E");
    request.mac = *mac;
    if (!command.Parser().isSet(ip)) command.Usage("--ip is missing");
    if (!command.Parser().isSet(mask)) command.Usage("--mask is missing");
    request.ip = Address(command, "address", command.Once(ip));
    request.mask = Address(command, "mask", command.Once(mask));
    if (command.Parser().isSet(gateway))
        request.gateway = Address(command, "gateway", command.Once(gateway));
    const WriteSettings settings = options.Settings(command);
    const std::string device = FormatMacAddress(request.mac);

    if (!command.Parser().isSet(options.force)) {
        const auto problems = AddressRuleProblems(request.ip, request.mask, request.gateway);
        if (!problems.empty()) {
            console.out << "refused: " << device << ": " << problems.front()
                        << "; nothing was sent (--force writes it all the same)\n";
            return ExitUsage;
        }
    }

    const SearchOutcome found = Search(platform, settings.listenMs, settings.interfaces, console);
    const WriteResult result =
        WriteVerified(platform, {request}, found.rows, settings, MakeNarrator(console)).front();
    switch (result.status) {
        case WriteStatus::Verified:
            console.out << "verified: " << device << " reports after-reboot " << Values(request)
                        << " (" << Writes(result.attempts) << ")\n";
            return ExitSuccess;
        case WriteStatus::Unchecked:
            console.out << "written: " << device << " was sent " << Values(request)
                        << "; not verified (--no-verify)\n";
            return ExitSuccess;
        case WriteStatus::NotVerified:
            console.out << "not verified: " << device << ": " << result.detail << " ("
                        << Writes(result.attempts) << ")\n";
            return ExitNotVerified;
        case WriteStatus::NotFound:
            console.out << "not found: " << result.detail << "; nothing was sent\n";
            return ExitNothingFound;
        case WriteStatus::Refused:
            console.out << "refused: " << device << ": " << result.detail << "; nothing was sent\n";
            return ExitUsage;
    }
    return ExitUsage;
}

const char* ResultName(WriteStatus status) {
    switch (status) {
        case WriteStatus::Verified:
            return "verified";
        case WriteStatus::Unchecked:
            return "written";
        case WriteStatus::NotVerified:
            return "not_verified";
        case WriteStatus::NotFound:
            return "not_found";
        case WriteStatus::Refused:
            return "refused";
    }
    return "";
}

Record PlanResultRecord(const PlanRow& row, const char* result, int attempts,
                        const std::string& detail) {
    return {{"line", static_cast<long long>(row.line)},
            {"mac", FormatMacAddress(row.mac)},
            {"ip", DottedQuad(row.ip)},
            {"mask", DottedQuad(row.mask)},
            {"gateway", row.gateway ? FieldValue{DottedQuad(*row.gateway)} : FieldValue{}},
            {"result", std::string(result)},
            {"writes", static_cast<long long>(attempts)},
            {"detail", detail.empty() ? FieldValue{} : FieldValue{detail}}};
}

void PrintPlanResults(const std::vector<Record>& records, bool json, const Console& console) {
    if (json) {
        console.out << FormatJson(records);
        return;
    }
    std::vector<std::vector<std::string>> cells;
    for (const Record& record : records) {
        std::vector<std::string> line;
        for (const Field& f : record) {
            if (const auto* text = std::get_if<std::string>(&f.value))
                line.push_back(*text);
            else if (const auto* number = std::get_if<long long>(&f.value))
                line.push_back(std::to_string(*number));
            else
                line.push_back("-");
        }
        cells.push_back(line);
    }
    console.out << FormatTable(
        {"LINE", "MAC", "IP", "MASK", "GATEWAY", "RESULT", "WRITES", "DETAIL"}, cells);
}

void ReportPlanProblems(const std::string& path, const std::vector<PlanProblem>& problems,
                        const Console& console) {
    for (const PlanProblem& p : problems)
        console.err << path << ":" << p.line << ": " << p.text << "\n";
}

int RunApply(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(Commands[2], console);
    WriteOptions options;
    const QCommandLineOption dryRun("dry-run",
                                    "Check the plan and print what would be written; "
                                    "send nothing at all.");
    const QCommandLineOption format({"f", "format"}, "Output as table or json (default table).",
                                    "FORMAT", "table");
    command.Parser().addPositionalArgument("PLAN", "CSV file: mac,ip,mask,gateway ('-': stdin).");
    command.Parser().addOptions({dryRun, format});
    options.AddTo(command.Parser());
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string path = command.Positionals(1).front().toStdString();
    const std::string style = command.Once(format).empty() ? "table" : command.Once(format);
    if (style != "table" && style != "json")
        command.Usage("--format must be table or json, not '" + style + "'");
    const WriteSettings settings = options.Settings(command);

    QFile file(QString::fromStdString(path));
    const bool opened =
        path == "-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened)
        throw Failure{ExitUsage,
                      "cannot read the plan " + path + ": " + file.errorString().toStdString()};
    const QByteArray text = file.read(MaxPlanBytes + 1);
    if (text.size() > MaxPlanBytes)
        throw Failure{ExitUsage, "the plan " + path + " is larger than 1 MiB"};

    const Plan plan = ReadPlan(text.toStdString(), command.Parser().isSet(options.force));
    if (!plan.problems.empty()) {
        ReportPlanProblems(path, plan.problems, console);
        throw Failure{ExitUsage, "the plan has " + std::to_string(plan.problems.size()) +
                                     " problem(s); nothing was sent"};
    }

    std::vector<Record> records;
    if (command.Parser().isSet(dryRun)) {
        for (const PlanRow& row : plan.rows)
            records.push_back(PlanResultRecord(row, "dry_run", 0, "nothing sent"));
        PrintPlanResults(records, style == "json", console);
        return ExitSuccess;
    }

    const SearchOutcome found = Search(platform, settings.listenMs, settings.interfaces, console);
    const auto conflicts = CheckPlanAgainstDevices(plan.rows, found.rows);
    if (!conflicts.empty()) {
        ReportPlanProblems(path, conflicts, console);
        throw Failure{ExitUsage,
                      "the plan has " + std::to_string(conflicts.size()) +
                          " address conflict(s) with found devices; nothing was written"};
    }
    std::vector<WriteRequest> requests;
    for (const PlanRow& row : plan.rows)
        requests.push_back({row.mac, row.ip, row.mask, row.gateway});
    const auto results =
        WriteVerified(platform, requests, found.rows, settings, MakeNarrator(console));

    bool notVerified = false, refused = false, notFound = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const WriteResult& r = results[i];
        notVerified |= r.status == WriteStatus::NotVerified;
        refused |= r.status == WriteStatus::Refused;
        notFound |= r.status == WriteStatus::NotFound;
        records.push_back(
            PlanResultRecord(plan.rows[i], ResultName(r.status), r.attempts, r.detail));
    }
    PrintPlanResults(records, style == "json", console);
    return notVerified ? ExitNotVerified
           : refused   ? ExitUsage
           : notFound  ? ExitNothingFound
                       : ExitSuccess;
}

int RunPing(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(Commands[3], console);
    const QCommandLineOption count({"c", "count"}, "Send N echoes (default 4).", "N");
    command.Parser().addPositionalArgument("ADDRESS", "The device's IPv4 address.");
    command.Parser().addOption(count);
    if (!command.Parse(arguments)) return ExitSuccess;
    const std::string text = command.Positionals(1).front().toStdString();
    const int echoes = command.Number(count, DefaultEchoes, 1, MaxEchoes);
    // The echo library reads the address as inet_addr does, where a leading zero means octal:
    // it is given the address in the form the parser understood.
    const std::string address = DottedQuad(Address(command, "address", text));

    void* const module = platform.echoLibrary.Load();
    if (module == nullptr)
        throw Failure{ExitNetwork, "the echo library cannot be loaded from the program's folder"};
    platform.echoLibrary.Free(module);

    std::array<char, EchoLineSize> line{};
    bool replied = false;
    for (int echo = 0; echo < echoes; ++echo) {
        // As on the Test page, every echo starts from an empty line: one that fails before it
        // writes anything shows an empty line, never the line of the echo before it.
        line.fill('\0');
        PingHost(platform.echoLibrary, platform.sockets, address.c_str(), EchoTimeoutMs, 1,
                 line.data());
        const QString shown = FromCp1251(QByteArray(line.data()));
        replied |= shown.startsWith(QStringLiteral("Reply from"));
        console.out << shown.toStdString() << "\n" << std::flush;
    }
    return replied ? ExitSuccess : ExitNothingFound;
}

int RunExchange(const QStringList& arguments, Platform& platform, const Console& console) {
    Command command(Commands[4], console);
    command.Parser().addPositionalArgument("ADDRESS", "The device's IPv4 address.");
    command.Parser().addPositionalArgument("TEXT", "The text to send, as it stands.");
    if (!command.Parse(arguments)) return ExitSuccess;
    const QStringList positional = command.Positionals(2);
    const std::string destination =
        DottedQuad(Address(command, "address", positional.at(0).toStdString()));
    const QByteArray request = ToCp1251(positional.at(1));
    if (FromCp1251(request) != positional.at(1))
        command.Usage("TEXT holds characters that code page 1251 cannot carry");
    if (static_cast<std::size_t>(request.size()) > ExchangeBufferSize)
        command.Usage("TEXT is longer than " + std::to_string(ExchangeBufferSize) + " bytes");

    const auto reply =
        ExchangeText(platform, destination, std::string_view(request.constData(), request.size()));
    if (!reply) {
        // The Test page's text for an exchange that got no answer.
        console.out << "ERROR!\n";
        return ExitNothingFound;
    }
    QString shown = FromCp1251(QByteArray(reply->data(), static_cast<qsizetype>(reply->size())));
    if (console.outIsTerminal)
        for (QChar& c : shown)
            if (c != u'\t' && (c.category() == QChar::Other_Control)) c = u'?';
    console.out << shown.toStdString() << "\n";
    return ExitSuccess;
}

}  // namespace

int RunCli(const QStringList& arguments, Platform& platform, const Console& console) {
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    const QStringList rest = arguments.mid(2);
    std::string context = Program;
    try {
        if (first.isEmpty())
            throw Failure{ExitUsage,
                          "a command is missing: search, set, apply, ping or exchange "
                          "(see 'kelvaro-cli --help')"};
        if (first == "-h" || first == "--help" || first == "help") {
            console.out << TopHelp();
            return ExitSuccess;
        }
        if (first == "-V" || first == "--version") {
            console.out << Program << " " << KELVARO_VERSION << "\n";
            return ExitSuccess;
        }
        using Runner = int (*)(const QStringList&, Platform&, const Console&);
        const std::array<Runner, 5> runners = {RunSearch, RunSet, RunApply, RunPing, RunExchange};
        for (std::size_t i = 0; i < Commands.size(); ++i) {
            if (first != QLatin1String(Commands[i].name)) continue;
            context += std::string(" ") + Commands[i].name;
            return runners[i](rest, platform, console);
        }
        throw Failure{ExitUsage, "unknown command '" + first.toStdString() +
                                     "': the commands are search, set, apply, ping and exchange"};
    } catch (const Failure& failure) {
        console.err << context << ": " << failure.message << "\n";
        return failure.status;
    } catch (const Exception& error) {
        // The socket layer's failures: the port is taken, no socket, no such interface.
        std::string message = error.Message();
        if (message == PortInUse)
            message += " Another search (kelvaro or kelvaro-cli) may be running; nothing was sent.";
        console.err << context << ": " << message << "\n";
        return ExitNetwork;
    } catch (const std::exception& error) {
        console.err << context << ": " << error.what() << "\n";
        return ExitNetwork;
    }
}

}  // namespace kelvaro::cli
