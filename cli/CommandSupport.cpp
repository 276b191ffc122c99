#include "CommandSupport.h"

#include <QDir>
#include <QFile>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Broadcast.h"
#include "DeviceSearch.h"

namespace kelvaro::cli {
namespace {

volatile std::sig_atomic_t interruptSignal = 0;

void OnInterrupt(int signal) { interruptSignal = signal; }

// Why an interface cannot carry the search, or nullptr when it can.
const char* WhyNotUsable(const NetworkInterface& i) {
    if (!i.up) return "is down";
    if (i.loopback) return "is loopback";
    if (i.pointToPoint) return "is point-to-point";
    if (!i.hasIpv4) return "has no IPv4 address";
    if (!i.broadcast) return "cannot broadcast";
    return CanBroadcast(i) ? nullptr : "cannot broadcast";
}

}  // namespace

Command::Command(const CommandSpec& spec, const Console& console) : spec_(spec), console_(console) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser_.addOption(help_);
}

const QCommandLineOption& Command::Add(const QCommandLineOption& option) {
    options_.push_back(option);
    parser_.addOption(options_.back());
    return options_.back();
}

void Command::AddOperand(const QString& name, const QString& description) {
    operands_.emplace_back(name, description);
    parser_.addPositionalArgument(name, description);
}

bool Command::Parse(const QStringList& arguments) {
    if (!parser_.parse(QStringList{QString::fromLatin1(Program)} + arguments))
        Usage(parser_.errorText().toStdString());
    if (parser_.isSet(help_)) {
        console_.out << Help();
        return false;
    }
    return true;
}

void Command::Usage(const std::string& why) const {
    throw Failure{ExitUsage, why + " (see 'kelvaro-cli " + spec_.name + " --help')"};
}

std::string Command::Once(const QCommandLineOption& option) const {
    const QStringList values = parser_.values(option);
    if (values.size() > 1)
        Usage("--" + option.names().constLast().toStdString() + " is given twice");
    return values.isEmpty() ? std::string() : values.front().toStdString();
}

int Command::Number(const QCommandLineOption& option, int fallback, int low, int high) const {
    if (!parser_.isSet(option)) return fallback;
    const std::string text = Once(option);
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok, 10);
    if (!ok || value < low || value > high)
        Usage("--" + option.names().constLast().toStdString() + " needs a whole number from " +
              std::to_string(low) + " to " + std::to_string(high) + ", not '" + text + "'");
    return value;
}

QStringList Command::Positionals(int count) const {
    const QStringList positional = parser_.positionalArguments();
    if (positional.size() < count) Usage(std::string(spec_.operands) + " missing");
    if (positional.size() > count)
        Usage("unexpected argument '" + positional.at(count).toStdString() + "'");
    return positional;
}

Ipv4Address Command::Address(const std::string& what, const std::string& text) const {
    const auto address = ParseAddress(text);
    if (!address)
        Usage(what + " '" + text + "' is not an address like 192.168.0.10 (four numbers 0-255)");
    return *address;
}

std::string Command::UsageLine() const {
    std::string line = std::string("Usage: kelvaro-cli ") + spec_.name;
    if (*spec_.operands != '\0') line += std::string(" ") + spec_.operands;
    return line + " [OPTION]...";
}

std::string Command::Help() const {
    std::string options = parser_.helpText().toStdString();
    // Qt's own usage line names the program only; ours names the command and its operands.
    const auto firstBreak = options.find('\n');
    options = firstBreak == std::string::npos ? options : options.substr(firstBreak + 1);
    std::string summary = spec_.summary;
    summary.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
    return std::string("Examples:\n") + spec_.examples + "\n" + UsageLine() + "\n\n" + summary +
           ".\n" + options;
}

std::vector<Command::OptionWord> Command::OptionWords() const {
    std::vector<OptionWord> words;
    const auto add = [&](const QCommandLineOption& option) {
        const std::string longName = option.names().constLast().toStdString();
        for (const QString& name : option.names())
            words.push_back({(name.size() == 1 ? "-" : "--") + name.toStdString(),
                             !option.valueName().isEmpty(), longName});
    };
    add(help_);
    for (const QCommandLineOption& option : options_) add(option);
    return words;
}

void Command::Progress(const std::string& line) const {
    if (!quiet && (console_.progress || verbose))
        console_.err << Program << ": " << ForTerminal(line) << "...\n";
}

void Command::Warning(const std::string& line) const {
    if (!quiet) console_.err << Program << ": warning: " << ForTerminal(line) << "\n";
}

void Command::Verbose(const std::string& line) const {
    if (verbose && !quiet) console_.err << Program << ": " << ForTerminal(line) << "\n";
}

Narrator Command::MakeNarrator() const {
    return Narrator{[this](const std::string& line) { Progress(line); },
                    [this](const std::string& line) { Warning(line); }};
}

void NarrationOptions::Declare(Command& command) {
    quiet = &command.Add({{"q", "quiet"}, "Print results only: no progress, no warnings."});
    verbose = &command.Add({{"v", "verbose"},
                            "Print progress even when stderr is no terminal, and the interfaces "
                            "a search passes over."});
}

void NarrationOptions::Apply(Command& command) const {
    command.quiet = command.Parser().isSet(*quiet);
    command.verbose = command.Parser().isSet(*verbose);
    if (command.quiet && command.verbose) command.Usage("--quiet and --verbose exclude each other");
}

void SearchOptions::Declare(Command& command) {
    interface = &command.Add(
        {{"i", "interface"}, "Search and write through interface NAME only (repeatable).", "NAME"});
    command.valueCompleters["interface"] = UsableInterfaces;
    timeout = &command.Add({{"t", "timeout"},
                            "Listen MS milliseconds for replies to each search (default 1000).",
                            "MS"});
}

int SearchOptions::ListenMs(const Command& command) const {
    return command.Number(*timeout, SearchListenMs, 1, MaxListenMs);
}

std::vector<std::string> SearchOptions::Interfaces(const Command& command,
                                                   Platform& platform) const {
    const QStringList named = command.Parser().values(*interface);
    const std::vector<NetworkInterface> listed = platform.sockets.ListInterfaces();
    if (command.verbose)
        for (const NetworkInterface& i : listed)
            if (const char* why = WhyNotUsable(i))
                command.Verbose("passing over interface " + i.name + ": it " + why);
    std::vector<std::string> names;
    for (const QString& text : named) {
        const std::string name = text.toStdString();
        const NetworkInterface* found = nullptr;
        for (const NetworkInterface& i : listed)
            if (i.name == name) found = &i;
        const char* why = found == nullptr ? "does not exist" : WhyNotUsable(*found);
        if (why != nullptr)
            throw Failure{ExitNetwork, "interface " + name + " " + why +
                                           "; nothing was sent (usable: " +
                                           UsableInterfaceNames(platform) + ")"};
        names.push_back(name);
    }
    return names;
}

void OutputOptions::Declare(Command& command, std::vector<Format> formats, bool selectable) {
    allowed = std::move(formats);
    std::string names;
    for (Format f : allowed) names += (names.empty() ? "" : ", ") + std::string(FormatName(f));
    format = &command.Add({{"f", "format"},
                           QString::fromStdString("Output as " + names + " (default " +
                                                  FormatName(allowed.front()) + ")."),
                           "FORMAT"});
    command.valueCompleters["format"] = [formats = allowed](Platform&) {
        std::vector<std::string> names;
        for (Format f : formats) names.push_back(FormatName(f));
        return names;
    };
    if (!selectable) return;
    fields = &command.Add(
        {"fields", "Print only the fields LIST (comma-separated keys, in that order).", "LIST"});
    noHeader = &command.Add({"no-header", "Leave out the header line of table, CSV and TSV."});
}

Format OutputOptions::Chosen(const Command& command) const {
    const std::string name = command.Once(*format);
    if (name.empty()) return allowed.front();
    const auto parsed = ParseFormat(name);
    if (!parsed || std::find(allowed.begin(), allowed.end(), *parsed) == allowed.end()) {
        std::string names;
        for (Format f : allowed) names += (names.empty() ? "" : ", ") + std::string(FormatName(f));
        command.Usage("--format must be one of " + names + ", not '" + name + "'");
    }
    return *parsed;
}

std::vector<std::string> OutputOptions::Fields(const Command& command,
                                               const std::vector<std::string>& keys) const {
    if (fields == nullptr || !command.Parser().isSet(*fields)) return keys;
    std::vector<std::string> chosen;
    for (const QString& part : QString::fromStdString(command.Once(*fields)).split(',')) {
        const std::string key = part.trimmed().toStdString();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string all;
            for (const std::string& k : keys) all += (all.empty() ? "" : ",") + k;
            command.Usage("--fields: no field '" + key + "'; the fields are " + all);
        }
        chosen.push_back(key);
    }
    return chosen;
}

bool OutputOptions::Header(const Command& command) const {
    return noHeader == nullptr || !command.Parser().isSet(*noHeader);
}

std::vector<std::string> UsableInterfaces(Platform& platform) {
    std::vector<std::string> names;
    for (const NetworkInterface& i : BroadcastInterfaces(platform.sockets)) names.push_back(i.name);
    return names;
}

std::string UsableInterfaceNames(Platform& platform) {
    std::string names;
    for (const std::string& name : UsableInterfaces(platform))
        names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? "none" : names;
}

namespace {

std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/') return std::string(cache) + "/kelvaro";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    return std::string(home) + "/.cache/kelvaro";
}

}  // namespace

void RememberMacs(const std::vector<DeviceRow>& rows) {
    const std::string folder = CacheFolder();
    if (folder.empty() || rows.empty()) return;
    QDir().mkpath(QString::fromStdString(folder));
    std::set<std::string> macs;
    for (const DeviceRow& row : rows) macs.insert(row.View().MacText(':'));
    std::string text;
    for (const std::string& mac : macs) text += mac + "\n";
    // Written beside and renamed over, so that completion never reads half a file; not synced:
    // a cache lost to a power cut costs nothing, a sync would cost every search its time.
    const QString path = QString::fromStdString(folder + "/macs");
    QFile file(path + ".new");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                         static_cast<qint64>(text.size());
    file.close();
    if (!written ||
        std::rename((path + ".new").toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
        QFile::remove(path + ".new");
}

std::vector<std::string> RememberedMacs() {
    const std::string folder = CacheFolder();
    std::vector<std::string> macs;
    if (folder.empty()) return macs;
    QFile file(QString::fromStdString(folder + "/macs"));
    if (!file.open(QIODevice::ReadOnly)) return macs;
    // Only what reads as a MAC address is offered: the file is no place for anything else.
    for (const QByteArray& line : file.read(1 << 16).split('\n'))
        if (const auto mac = ParseMacAddress(line.trimmed().toStdString()))
            macs.push_back(FormatMacAddress(*mac, ':'));
    return macs;
}

SearchOutcome RunSearch(const Command& command, Platform& platform, int listenMs,
                        const std::vector<std::string>& interfaces, bool arrivalOrder) {
    command.Progress("searching for " + std::to_string(listenMs) + " ms");
    SearchOutcome outcome = SearchRows(platform, listenMs, interfaces, arrivalOrder);
    if (outcome.sent == 0)
        throw Failure{ExitNetwork,
                      "the Search request could not be sent through any "
                      "interface; nothing was sent (usable: " +
                          UsableInterfaceNames(platform) + ")"};
    if (outcome.dropped > 0)
        command.Warning("kept the first " + std::to_string(ReplyLimit) + " replies and dropped " +
                        std::to_string(outcome.dropped) + " more");
    return outcome;
}

std::string Shown(const Console& console, const std::string& text) {
    return console.outIsTerminal ? ForTerminal(text) : text;
}

std::string ShownLines(const Console& console, const std::string& text) {
    if (!console.outIsTerminal) return text;
    std::string shown;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A CR just before the LF ends the line with it; anywhere else it could overwrite it.
        const std::size_t content = end > start && text[end - 1] == '\r' ? end - 1 : end;
        shown += ForTerminal(std::string_view(text).substr(start, content - start));
        shown += text.substr(content, end - content + (end < text.size() ? 1 : 0));
        start = end + 1;
    }
    return shown;
}

InterruptGuard::InterruptGuard() {
    interruptSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns early, and the run checks the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool InterruptGuard::Requested() { return interruptSignal != 0; }

int InterruptGuard::ExitStatus() {
    return interruptSignal != 0 ? ExitInterrupted + interruptSignal : 0;
}

}  // namespace kelvaro::cli
