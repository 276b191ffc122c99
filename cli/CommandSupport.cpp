/*
 * Shared machinery of the command-line subcommands. Command wraps QCommandLineParser, turns Qt's
 * parse errors and bad values into usage Failures, with suggestions for mistyped options, and
 * builds the help text. ProgressLine keeps one status line redrawn on the terminal, and Command
 * routes warnings and verbose lines above it. The option groups declare their options on a Command
 * and read them back after Parse, so Declare must come before Parse. Also here: the MAC completion
 * cache under the user's cache folder, running a search together with its warnings, table fitting,
 * and InterruptGuard's signal flag that long waits poll.
 */
#include "CommandSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <variant>

#include "Broadcast.h"
#include "DeviceSearch.h"
#include "PortWait.h"
#include "StandardOutput.h"

namespace kelvaro::cli {
namespace {

// Written by the signal handler and read by InterruptGuard; volatile sig_atomic_t keeps that write
// well defined. It is 0 while no signal has come, and otherwise holds the number of the last
// signal.
volatile std::sig_atomic_t interruptSignal = 0;

void OnInterrupt(int signal) { interruptSignal = signal; }

}  // namespace

// Short options may be run together (-qv), and options that come after the operands are still
// parsed as options; --help is registered before anything else.
Command::Command(const CommandSpec& spec, const Console& console) : spec_(spec), console_(console) {
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser_.addOption(help_);
}

// The returned reference is to the copy stored in options_, which the caller keeps as its handle
// for later lookups.
const QCommandLineOption& Command::Add(const QCommandLineOption& option) {
    options_.push_back(option);
    parser_.addOption(options_.back());
    return options_.back();
}

// The names are kept so that Positionals can say which operands are missing.
void Command::AddOperand(const QString& name, const QString& description) {
    operands_.emplace_back(name, description);
    parser_.addPositionalArgument(name, description);
}

// The program name goes in front because QCommandLineParser takes the first entry as the program.
// A refused parse throws through RefuseParse; false means the help was printed and the caller
// should stop with success.
bool Command::Parse(const QStringList& arguments) {
    if (!parser_.parse(QStringList{QString::fromLatin1(Program)} + arguments))
        RefuseParse(arguments);
    if (parser_.isSet(help_)) {
        console_.out << Help();
        return false;
    }
    return true;
}

// Finds the word the user got wrong, since Qt names only the option. It walks the arguments up to
// "--" and skips the values of options that take one. Every path ends in Usage, so it never
// returns.
void Command::RefuseParse(const QStringList& arguments) const {
    const std::vector<OptionWord> words = OptionWords();
    const auto find = [&](const std::string& word) -> const OptionWord* {
        for (const OptionWord& o : words)
            if (o.word == word) return &o;
        return nullptr;
    };
    std::vector<std::string> longWords;
    for (const OptionWord& o : words)
        if (o.word.size() > 2) longWords.push_back(o.word);
    // The word as typed that holds the unknown option: "--al", or "-all" (short options may be
    // run together, so one unknown letter spoils the word).
    if (!parser_.unknownOptionNames().isEmpty()) {
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const std::string word = arguments.at(i).toStdString();
            if (word == "--") break;
            if (word.size() < 2 || word.front() != '-') continue;
            // A long option's name is the part before "="; one that takes a value but has no "="
            // consumes the next argument too, so that value is not read as an option.
            if (word.rfind("--", 0) == 0) {
                const std::string name = word.substr(0, word.find('='));
                const OptionWord* option = find(name);
                if (option == nullptr)
                    Usage("unknown option '" + ForTerminal(name) + "'" + [&] {
                        const std::string near = Nearest(name, longWords);
                        return near.empty() ? "" : "; did you mean '" + near + "'?";
                    }());
                if (option->takesValue && word.find('=') == std::string::npos) ++i;
                continue;
            }
            // Run-together short letters are looked up one by one. The first letter that takes a
            // value ends the word, since the rest is its value; if it is the last letter, the next
            // argument is its value.
            for (std::size_t at = 1; at < word.size(); ++at) {
                const OptionWord* option = find(std::string("-") + word[at]);
                if (option == nullptr) {
                    // "-i" for ping's --interval: the one long option of that letter.
                    std::string near;
                    // For a word like "-all", the word with one more dash is compared with the
                    // long names. For a single letter such as "-i", the suggestion is the one long
                    // option starting with that letter; when two or more start with it, "\n" marks
                    // the tie and nothing is suggested.
                    if (word.size() > 2) {
                        near = Nearest("-" + word, longWords);
                    } else {
                        for (const std::string& w : longWords)
                            if (w[2] == word[1]) near = near.empty() ? w : "\n";
                        if (near == "\n") near.clear();
                    }
                    Usage("unknown option '" + ForTerminal(word) + "'" +
                          (near.empty() ? "" : "; did you mean '" + near + "'?"));
                }
                if (option->takesValue) {
                    if (at + 1 == word.size()) ++i;
                    break;
                }
            }
        }
    }
    // Qt's other refusals name the option in quotes: say them in this program's words.
    const QString text = parser_.errorText();
    // Static, so each pattern is compiled once. They match Qt's own error texts exactly; any other
    // text is passed on unchanged by the last Usage.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    if (const auto m = missing.match(text); m.hasMatch()) {
        // The option's value name, found by the name without its dashes, is added as a hint, e.g.
        // "--mask needs a value (M)".
        const std::string name = m.captured(1).toStdString();
        std::string value;
        for (const QCommandLineOption& option : options_)
            if (option.names().contains(
                    QString::fromStdString(name).remove(QRegularExpression("^-+"))))
                value = option.valueName().toStdString();
        Usage(ForTerminal(name) + " needs a value" + (value.empty() ? "" : " (" + value + ")"));
    }
    if (const auto m = unexpected.match(text); m.hasMatch())
        Usage(ForTerminal(m.captured(1).toStdString()) + " takes no value");
    Usage(text.toStdString());
}

// Every usage error is a Failure with ExitUsage that ends by pointing at the command's help. It
// throws, so code after a call runs only when the call was not made.
void Command::Usage(const std::string& why) const {
    throw Failure{ExitUsage, why + " (see 'kelvaro-cli " + spec_.name + " --help')"};
}

// A second occurrence is refused. An unset option gives an empty string, so callers that need to
// tell unset from empty check isSet first.
std::string Command::Once(const QCommandLineOption& option) const {
    const QStringList values = parser_.values(option);
    if (values.size() > 1)
        Usage("--" + option.names().constLast().toStdString() + " is given twice");
    return values.isEmpty() ? std::string() : values.front().toStdString();
}

// Unset returns fallback without checking it; a set value must be a base-10 int from low to high
// inclusive.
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

// bareUnitMs is the unit of a number given without one: 1 for milliseconds, 1000 for seconds. The
// bounds in the message show whole seconds where they divide evenly, e.g. 120000 as "120s" and
// 1500 as "1500ms".
std::int64_t Command::DurationMs(const QCommandLineOption& option, std::int64_t fallbackMs,
                                 std::int64_t lowMs, std::int64_t highMs,
                                 std::int64_t bareUnitMs) const {
    if (!parser_.isSet(option)) return fallbackMs;
    const std::string text = Once(option);
    const auto value = ParseDurationMs(text, bareUnitMs);
    const auto shown = [](std::int64_t ms) {
        return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
    };
    if (!value || *value < lowMs || *value > highMs)
        Usage("--" + option.names().constLast().toStdString() + " needs a duration from " +
              shown(lowMs) + " to " + shown(highMs) + " (a number of " +
              (bareUnitMs == 1 ? "milliseconds" : "seconds") +
              ", or one with a unit: ms, s, m, h), not '" + text + "'");
    return *value;
}

// Requires exactly count operands. If two named A and B are missing, the message is "A and B are
// missing"; without any names it falls back to the spec's operand line.
QStringList Command::Positionals(int count) const {
    const QStringList positional = parser_.positionalArguments();
    if (positional.size() < count) {
        // The operands not given, by name: "TEXT is missing" after an address.
        std::string names;
        for (qsizetype i = positional.size(); i < count; ++i) {
            const std::string name =
                static_cast<std::size_t>(i) < operands_.size()
                    ? operands_[static_cast<std::size_t>(i)].first.toStdString()
                    : std::string();
            if (!name.empty()) names += (names.empty() ? "" : " and ") + name;
        }
        if (names.empty()) names = spec_.operands;
        Usage(names + (names.find(" and ") == std::string::npos ? " is" : " are") + " missing");
    }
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

MacAddress Command::Mac(const std::string& text) const {
    const auto mac = ParseMacAddress(text);
    if (!mac) Usage(NotAMacAddress(text));
    return *mac;
}

Ipv4Address Command::Mask(const std::string& text) const {
    const auto mask = ParseMask(text);
    if (!mask) Usage("mask '" + text + "' is not " + MaskForms);
    return *mask;
}

// The operand part is left out when the spec's operand text is empty.
std::string Command::UsageLine() const {
    std::string line = std::string("Usage: kelvaro-cli ") + spec_.name;
    if (*spec_.operands != '\0') line += std::string(" ") + spec_.operands;
    return line + " [OPTION]...";
}

// Qt's help starts with its own usage line, which is cut off here; the summary's first letter is
// capitalised.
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

// Every spelling of every option, --help included, each with whether it takes a value and with the
// option's last name. A one-letter name becomes "-x" and a longer one "--name".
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

// While a ProgressLine is registered, it takes the text. Otherwise a line is printed only when not
// quiet and either the console asks for progress or verbose is on.
void Command::Progress(const std::string& line) const {
    if (progressLine_ != nullptr) {
        progressLine_->Show(line);
        return;
    }
    if (!quiet && (console_.progress || verbose))
        console_.err << Program << ": " << ForTerminal(line) << "...\n";
}

void Command::Warning(const std::string& line) const {
    if (!quiet)
        Above([&] { console_.err << Program << ": warning: " << ForTerminal(line) << "\n"; });
}

void Command::Verbose(const std::string& line) const {
    if (verbose && !quiet)
        Above([&] { console_.err << Program << ": " << ForTerminal(line) << "\n"; });
}

// Clears the progress line, writes, then draws the line back, so that it stays the last line on
// the terminal.
void Command::Above(const std::function<void()>& write) const {
    if (progressLine_ != nullptr) progressLine_->Hide();
    write();
    // A terminal shows the row before the progress comes back under it; a pipe or a file takes
    // its rows in blocks.
    if (console_.outIsTerminal) console_.out.flush();
    if (progressLine_ != nullptr) progressLine_->Redraw();
}

// Registers itself on the command so that Progress, Warning and Verbose go through it. Drawing in
// place needs stderr to be a terminal and quiet to be off; otherwise Show prints plain lines.
ProgressLine::ProgressLine(const Command& command) : command_(command) {
    const Console& console = command.Out();
    inPlace_ = console.errIsTerminal && !command.quiet;
    command_.progressLine_ = this;
}

// Done ends the line and unregisters it.
ProgressLine::~ProgressLine() { Done(); }

void ProgressLine::Show(const std::string& text) {
    const Console& console = command_.Out();
    if (command_.quiet) return;
    if (!inPlace_) {
        if (console.progress || command_.verbose)
            console.err << Program << ": " << ForTerminal(text) << "\n";
        return;
    }
    // The cut counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped in the
    // count, so no character is split. With 80 columns there is room for 79 characters, and there
    // is never room for fewer than 10.
    text_ = std::string(Program) + ": " + ForTerminal(text);
    // A line longer than the terminal wraps, and a carriage return goes back to its last row
    // only: the line is cut to fit.
    const std::size_t room = static_cast<std::size_t>(std::max(console.columns - 1, 10));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80 && ++characters > room) {
            text_.resize(i);
            break;
        }
    Redraw();
}

// "\r" returns to the start of the line and ESC[K erases to its end.
void ProgressLine::Hide() {
    if (!drawn_) return;
    command_.Out().err << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

void ProgressLine::Redraw() {
    if (!inPlace_ || text_.empty()) return;
    // Erasing after the text clears what is left of a longer earlier line.
    command_.Out().err << "\r" << text_ << "\x1b[K" << std::flush;
    drawn_ = true;
}

// Acts only for the registered line, so a second call does nothing. A drawn line is ended with a
// newline so that later output starts below it.
void ProgressLine::Done() {
    if (command_.progressLine_ != this) return;
    if (drawn_) command_.Out().err << "\n" << std::flush;
    drawn_ = false;
    command_.progressLine_ = nullptr;
}

// When there is no terminal input or no terminal to ask on, nobody can answer, and the answer is
// yes, so a pipe or script is not held by a prompt. End of input counts as no; only "y" or "yes",
// in any case and after trimming, counts as yes.
bool Confirm(const Console& console, const std::string& question) {
    if (console.in == nullptr || !console.inIsTerminal ||
        !(console.errIsTerminal || console.outIsTerminal))
        return true;
    // The question goes to stderr when that is a terminal, which keeps stdout for results.
    std::ostream& asked = console.errIsTerminal ? console.err : console.out;
    asked << ForTerminal(question) << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(*console.in, answer)) {
        asked << "\n";  // the end of input leaves the prompt's line open
        return false;
    }
    const QString word = QString::fromStdString(answer).trimmed().toLower();
    return word == "y" || word == "yes";
}

void ConfirmOptions::Declare(Command& command) {
    yes = &command.Add({{"y", "yes"},
                        "Answer yes to the question before a write of several devices (asked "
                        "only when a person is at the terminal)."});
}

// --yes skips the question altogether.
bool ConfirmOptions::Confirmed(const Command& command, const std::string& question) const {
    return command.Parser().isSet(*yes) || Confirm(command.Out(), question);
}

void NarrationOptions::Declare(Command& command) {
    quiet = &command.Add({{"q", "quiet"}, "Print results only: no progress, no warnings."});
    verbose = &command.Add({{"v", "verbose"},
                            "Print progress even when stderr is no terminal, and the interfaces "
                            "a search passes over."});
}

// Copies the flags onto the command, where the output routines read them; the two together are
// refused.
void NarrationOptions::Apply(Command& command) const {
    command.quiet = command.Parser().isSet(*quiet);
    command.verbose = command.Parser().isSet(*verbose);
    if (command.quiet && command.verbose) command.Usage("--quiet and --verbose exclude each other");
}

void SearchOptions::Declare(Command& command) {
    interface = &command.Add(
        {{"i", "interface"}, "Send and listen through interface NAME only (repeatable).", "NAME"});
    command.valueCompleters["interface"] = UsableInterfaces;
    timeout =
        &command.Add({{"t", "timeout"},
                      "Listen this long for replies to each search: milliseconds, or with a unit "
                      "(500ms, 2s; default 1000).",
                      "MS"});
    waitPort = &command.Add(
        {"wait-port",
         QString::fromStdString("Wait up to S seconds (or with a unit: 500ms, 1m) for UDP port "
                                "5002 while another search holds it (default " +
                                std::to_string(DefaultWaitPortSeconds) + "; 0: fail at once)."),
         "S"});
}

// The result is in milliseconds, from 1 to MaxListenMs, and a bare number counts as milliseconds.
int SearchOptions::ListenMs(const Command& command) const {
    return static_cast<int>(command.DurationMs(*timeout, SearchListenMs, 1, MaxListenMs, 1));
}

// The wait is rounded up to whole seconds, so 1500 ms is shown as 2 s.
std::string PortWaitText(int ms) {
    return "UDP port 5002 is in use (another search is running); waiting up to " +
           std::to_string((ms + 999) / 1000) + " s for it (--wait-port)";
}

// A bare number counts as seconds, and 0 is allowed. The wait is applied only when the platform's
// sockets are PortWaitingSockets; otherwise the value is still checked but has no effect.
void SearchOptions::WaitForPort(const Command& command, Platform& platform) const {
    const auto waitMs = command.DurationMs(*waitPort, DefaultWaitPortSeconds * 1000, 0,
                                           std::int64_t{MaxWaitPortSeconds} * 1000, 1000);
    auto* waiting = dynamic_cast<PortWaitingSockets*>(&platform.sockets);
    if (waiting == nullptr) return;
    waiting->SetWait(static_cast<int>(waitMs), [&command](int ms) {
        if (!command.quiet)
            command.Out().err << Program << " " << command.Spec().name << ": "
                              << ForTerminal(PortWaitText(ms)) << "\n";
    });
}

// Sets up the port wait first, then checks each named interface against the listed ones. An
// unknown or unusable interface fails the run with ExitNetwork before anything is sent. With no
// --interface the list is empty.
std::vector<std::string> SearchOptions::Interfaces(const Command& command,
                                                   Platform& platform) const {
    WaitForPort(command, platform);
    const QStringList named = command.Parser().values(*interface);
    const std::vector<NetworkInterface> listed = platform.sockets.ListInterfaces();
    if (command.verbose)
        for (const NetworkInterface& i : listed)
            if (const char* why = WhyNotBroadcast(i))
                command.Verbose("passing over interface " + i.name + ": it " + why);
    std::vector<std::string> names;
    for (const QString& text : named) {
        const std::string name = text.toStdString();
        const NetworkInterface* found = nullptr;
        for (const NetworkInterface& i : listed)
            if (i.name == name) found = &i;
        const char* why = found == nullptr ? "does not exist" : WhyNotBroadcast(*found);
        if (why != nullptr)
            throw Failure{ExitNetwork, "interface " + name + " " + why +
                                           "; nothing was sent (usable: " +
                                           UsableInterfaceNames(platform) + ")"};
        names.push_back(name);
    }
    return names;
}

// The first format is the default. The completer captures its own copy of the list, so it does not
// depend on this object. selectable adds --fields and --no-header.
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

// Unset means the first allowed format. A name that parses but is not allowed for this command is
// refused just like an unknown one.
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

// Keys come back in the order given, with repeats kept; any key not among keys is refused and the
// valid ones are listed.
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

// True unless the command offers --no-header and it is set.
bool OutputOptions::Header(const Command& command) const {
    return noHeader == nullptr || !command.Parser().isSet(*noHeader);
}

namespace {

// The edits that turn one word into the other: a letter put in, left out or changed, or two
// neighbours swapped.
std::size_t Distance(const std::string& a, const std::string& b) {
    // Optimal string alignment distance, computed by dynamic programming over an (a+1) by (b+1)
    // table. For example, "vebrose" to "verbose" is 1: one swap of neighbours.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Compares in lower case, and gives no suggestion for fewer than two letters after the dashes. A
// single candidate that starts with the typed word wins, e.g. "--verb" for "--verbose"; several
// such give none. Otherwise the closest candidate within the allowed edits wins, and a tie gives
// none.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string typed = Lower(word);
    const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
    if (letters < 2) return {};
    std::vector<const std::string*> begun;
    for (const std::string& c : candidates)
        if (Lower(c).rfind(typed, 0) == 0) begun.push_back(&c);
    if (begun.size() == 1) return *begun.front();
    if (!begun.empty()) return {};
    // letters / 3 edits, at least 1: "--intervl" has 7 letters, so 2 edits are allowed.
    const std::size_t allowed = std::max<std::size_t>(1, letters / 3);
    std::size_t best = allowed + 1;
    const std::string* nearest = nullptr;
    bool tie = false;
    for (const std::string& c : candidates) {
        const std::size_t d = Distance(typed, Lower(c));
        if (d < best) {
            best = d;
            nearest = &c;
            tie = false;
        } else if (d == best) {
            tie = true;
        }
    }
    return nearest != nullptr && !tie ? *nearest : std::string();
}

// The interfaces that BroadcastInterfaces accepts; this is also the completer for --interface.
std::vector<std::string> UsableInterfaces(Platform& platform) {
    std::vector<std::string> names;
    for (const NetworkInterface& i : BroadcastInterfaces(platform.sockets)) names.push_back(i.name);
    return names;
}

// "none" when there are no usable interfaces, so the message still reads well.
std::string UsableInterfaceNames(Platform& platform) {
    std::string names;
    for (const std::string& name : UsableInterfaces(platform))
        names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? "none" : names;
}

namespace {

// Only absolute paths are used: a relative XDG_CACHE_HOME is ignored in favour of HOME, and
// without an absolute HOME the result is empty, meaning no cache.
std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/') return std::string(cache) + "/kelvaro";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    return std::string(home) + "/.cache/kelvaro";
}

}  // namespace

namespace {

// The cache's folder, made 0700 where missing and used only when it is a real folder of this
// user's that nobody else can write: the cache is no reason to write into anyone else's files.
int OpenCacheFolder(const std::string& folder, bool create) {
    if (create) {
        // Makes each prefix in turn ("/a", then "/a/b"), as mkdir -p does, and a prefix that
        // already exists is fine. Starting at 1 skips the empty prefix before the leading slash.
        for (std::size_t at = 1; at != std::string::npos && at <= folder.size();) {
            const std::size_t slash = folder.find('/', at);
            const std::string prefix = folder.substr(0, slash);
            at = slash == std::string::npos ? slash : slash + 1;
            if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        }
    }
    // O_NOFOLLOW refuses a symlink as the last component. The owner and write checks are made on
    // the opened descriptor, so what is checked is what is then used.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
        (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Loops because write may write less than asked. An interrupted write is retried; a return of 0 or
// another error gives false.
bool WriteWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Stores the MACs of the rows found, sorted, without duplicates and one per line in colon form,
// for --mac completion. Each failure returns without a word, because the cache is optional.
void RememberMacs(const std::vector<DeviceRow>& rows) {
    const std::string folder = CacheFolder();
    if (folder.empty() || rows.empty()) return;
    const int dir = OpenCacheFolder(folder, true);
    if (dir < 0) return;
    std::set<std::string> macs;
    for (const DeviceRow& row : rows) macs.insert(row.View().MacText(':'));
    std::string text;
    for (const std::string& mac : macs) text += mac + "\n";
    // Written beside and renamed over, so that completion never reads half a file; not synced:
    // a cache lost to a power cut costs nothing, a sync would cost every search its time. The
    // new file is made afresh, never opened through whatever stands in its place (a link left
    // there is removed, not followed).
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // A leftover macs.new makes O_EXCL fail; it is removed once and the open is tried again.
    int fd = ::openat(dir, "macs.new", flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlinkat(dir, "macs.new", 0) == 0)
        fd = ::openat(dir, "macs.new", flags, 0600);
    if (fd >= 0) {
        const bool written = WriteWhole(fd, text);
        ::close(fd);
        // After a failed write or rename the new file is removed, and the old macs file stays as
        // it was.
        if (!written || ::renameat(dir, "macs.new", dir, "macs") != 0)
            ::unlinkat(dir, "macs.new", 0);
    }
    ::close(dir);
}

// Reads the file for shell completion without creating the folder; any failure gives an empty
// list.
std::vector<std::string> RememberedMacs() {
    const std::string folder = CacheFolder();
    std::vector<std::string> macs;
    if (folder.empty()) return macs;
    const int dir = OpenCacheFolder(folder, false);
    if (dir < 0) return macs;
    // Non-blocking, and a regular file only: a FIFO in its place must not hang completion.
    const int fd = ::openat(dir, "macs", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return macs;
    struct stat status {};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // At most 64 KiB is taken, in a single read.
        char buffer[1 << 16];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Only what reads as a MAC address is offered: the file is no place for anything else.
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n'))
        if (const auto mac = ParseMacAddress(line.trimmed().toStdString()))
            macs.push_back(FormatMacAddress(*mac, ':'));
    return macs;
}

// The usable interfaces are named so that the user can pick one with --interface.
Failure SearchNotSentFailure(Platform& platform) {
    return {ExitNetwork, std::string(SearchNotSentText) +
                             "; nothing was sent (usable: " + UsableInterfaceNames(platform) + ")"};
}

std::string DroppedRepliesText(std::size_t dropped) {
    return "kept the first " + std::to_string(ReplyLimit) + " replies and dropped " +
           std::to_string(dropped) + " more";
}

std::string PassedOverText(std::size_t passedOver) {
    return "passed over " + std::to_string(passedOver) + (passedOver == 1 ? " reply" : " replies") +
           " with an all-zero or group MAC";
}

// Runs one search with the interrupt flag as its stop check. An interrupt, or a search that sent
// on no interface, becomes a Failure; replies passed over or dropped only give warnings. narrate
// adds the progress line.
SearchOutcome RunSearch(const Command& command, Platform& platform, int listenMs,
                        const std::vector<std::string>& interfaces, bool arrivalOrder, bool narrate,
                        bool deviceMacsOnly) {
    if (narrate) command.Progress("searching for " + std::to_string(listenMs) + " ms");
    RowSearch search;
    search.listenMs = listenMs;
    search.interfaces = interfaces;
    search.arrivalOrder = arrivalOrder;
    search.deviceMacsOnly = deviceMacsOnly;
    search.stopRequested = InterruptGuard::Requested;
    SearchOutcome outcome = SearchRows(platform, search);
    if (outcome.stopped)
        throw Failure{InterruptGuard::ExitStatus(), "interrupted; nothing was sent"};
    if (outcome.sent == 0) throw SearchNotSentFailure(platform);
    if (outcome.passedOver > 0) command.Warning(PassedOverText(outcome.passedOver));
    if (outcome.dropped > 0) command.Warning(DroppedRepliesText(outcome.dropped));
    return outcome;
}

// A negative column count is taken as 0; the ellipsis mark is used only on UTF-8 consoles.
TableFit OutFit(const Console& console) {
    TableFit fit;
    fit.width = static_cast<std::size_t>(std::max(console.outColumns, 0));
    if (console.utf8) fit.mark = "\u2026";
    return fit;
}

// The width is set only when stderr is a terminal; otherwise it keeps TableFit's default.
TableFit ErrFit(const Console& console) {
    TableFit fit;
    if (console.errIsTerminal) fit.width = static_cast<std::size_t>(std::max(console.columns, 0));
    if (console.utf8) fit.mark = "\u2026";
    return fit;
}

// The arrow character only on a UTF-8 terminal; "->" everywhere else.
std::string ChangeArrow(const Console& console, bool onTerminal) {
    return onTerminal && console.utf8 ? " \u2192 " : " -> ";
}

// Only terminal output is escaped with ForTerminal; a file or pipe gets the text unchanged.
std::string Shown(const Console& console, const std::string& text) {
    return console.outIsTerminal ? ForTerminal(text) : text;
}

// Escapes every text field of every record for a terminal; other kinds of value are left as they
// are.
std::vector<Record> Shown(const Console& console, std::vector<Record> records) {
    if (!console.outIsTerminal) return records;
    for (Record& record : records)
        for (Field& field : record)
            if (auto* text = std::get_if<std::string>(&field.value)) *text = ForTerminal(*text);
    return records;
}

// Clears any earlier signal, then installs the handler for SIGINT, SIGTERM and SIGHUP with an
// empty mask.
InterruptGuard::InterruptGuard() {
    interruptSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns early, and the run checks the flag.
    action.sa_flags = 0;
    // A hang-up (the SSH session or the terminal gone) ends the run as an interrupt does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Restores the default action, not whatever was installed before the guard.
InterruptGuard::~InterruptGuard() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
}

// Also true when OutputLost reports true, so lost output stops the run the same way an interrupt
// does.
bool InterruptGuard::Requested() { return interruptSignal != 0 || OutputLost(); }

// 0 when only OutputLost stopped the run, since no signal number was recorded.
int InterruptGuard::ExitStatus() {
    return interruptSignal != 0 ? ExitInterrupted + interruptSignal : 0;
}

}  // namespace kelvaro::cli
