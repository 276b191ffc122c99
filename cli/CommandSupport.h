#pragma once

// What every kelvaro-cli command shares: its parser with the command's help, the failures that
// end it, the narration on stderr, and the options that several commands take.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "DeviceRecord.h"
#include "DeviceRows.h"
#include "FoundDevices.h"
#include "Output.h"

namespace kelvaro::cli {

constexpr char Program[] = "kelvaro-cli";
constexpr int MaxListenMs = 60'000;
// --wait-port: how long a search waits for UDP port 5002 while another search holds it.
constexpr int DefaultWaitPortSeconds = 10;
constexpr int MaxWaitPortSeconds = 3600;

// What a search that waits for the port says when its wait of `ms` begins.
std::string PortWaitText(int ms);

// A refusal or error that ends a command: one line on stderr and its exit status.
struct Failure {
    int status;
    std::string message;
};

class Command;
struct CommandSpec {
    const char* name;
    const char* summary;
    const char* operands;  // what the command takes besides its options, for the usage line
    const char* examples;
    // Declares the command's options and operands on its parser, for help and completion.
    void (*describe)(Command&);
    // Declares them too, parses the arguments after the command's name and runs it.
    int (*run)(Command&, Platform&, const QStringList& arguments);
};

class Command {
public:
    Command(const CommandSpec& spec, const Console& console);

    QCommandLineParser& Parser() { return parser_; }
    const QCommandLineParser& Parser() const { return parser_; }
    const CommandSpec& Spec() const { return spec_; }
    const Console& Out() const { return console_; }

    // Adds an option and returns it; the command keeps it.
    const QCommandLineOption& Add(const QCommandLineOption& option);
    // Adds an operand, for help and the manual page.
    void AddOperand(const QString& name, const QString& description);
    // The options and operands as declared, for the manual page.
    const std::deque<QCommandLineOption>& Options() const { return options_; }
    const std::vector<std::pair<QString, QString>>& Operands() const { return operands_; }

    // Parses the arguments after the command name. False when the command is done already
    // (help shown); raises Failure on bad usage, in the program's words: an unknown option with
    // the one it most likely meant, an option without its value.
    bool Parse(const QStringList& arguments);
    [[noreturn]] void Usage(const std::string& why) const;

    std::string Once(const QCommandLineOption& option) const;
    int Number(const QCommandLineOption& option, int fallback, int low, int high) const;
    QStringList Positionals(int count) const;
    Ipv4Address Address(const std::string& what, const std::string& text) const;
    // A MAC address in any form ParseMacAddress takes; anything else is a usage failure.
    MacAddress Mac(const std::string& text) const;
    // A mask in any form ParseMask reads, or a one-line usage error.
    Ipv4Address Mask(const std::string& text) const;
    // A duration option in milliseconds: a number in `bareUnitMs` units, or one with a unit
    // (ms, s, m, h); the fallback when not given, a one-line usage error when out of range.
    std::int64_t DurationMs(const QCommandLineOption& option, std::int64_t fallbackMs,
                            std::int64_t lowMs, std::int64_t highMs, std::int64_t bareUnitMs) const;

    // "Usage: kelvaro-cli set MAC --ip A --mask M [OPTION]..."
    std::string UsageLine() const;
    // Examples, the usage line, the summary and every option.
    std::string Help() const;
    // Every option's names as typed ("--interface", "-i"), whether it takes a value, and its
    // long name ("interface").
    struct OptionWord {
        std::string word;
        bool takesValue;
        std::string longName;
    };
    std::vector<OptionWord> OptionWords() const;

    // Narration on stderr: progress (on a terminal, or with --verbose), warnings (unless
    // --quiet), and what --verbose adds.
    void Progress(const std::string& line) const;
    void Warning(const std::string& line) const;
    void Verbose(const std::string& line) const;
    bool quiet = false;
    bool verbose = false;
    // Writes results on stdout while a progress line stands on the terminal: the line steps
    // aside and is drawn again below them.
    void Above(const std::function<void()>& write) const;

    // What completion offers for an option's value (by the option's long name), and for the
    // operand at a place. Completion never sends anything.
    using Completer = std::function<std::vector<std::string>(Platform&)>;
    std::map<std::string, Completer> valueCompleters;
    std::vector<Completer> operandCompleters;

private:
    friend class ProgressLine;
    [[noreturn]] void RefuseParse(const QStringList& arguments) const;
    mutable class ProgressLine* progressLine_ = nullptr;
    const CommandSpec& spec_;
    const Console& console_;
    QCommandLineParser parser_;
    std::deque<QCommandLineOption> options_;
    std::vector<std::pair<QString, QString>> operands_;
    QCommandLineOption help_{{"h", "help"}, "Show this help."};
};

// One line of progress for a run of many steps ("3/20 written, 2 verified"). While it lives, the
// command's Progress() draws it: on a terminal in place (carriage return, the text, erase to the
// end of the line) and ended with a newline when done; else one plain line each, shown as
// Progress() shows them (with --verbose). Warnings and results written meanwhile go above it.
class ProgressLine {
public:
    explicit ProgressLine(const Command& command);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(const std::string& text);
    // Ends the line (a newline on a terminal); later Progress() prints plain lines again.
    void Done();

private:
    friend class Command;
    void Hide();
    void Redraw();
    const Command& command_;
    std::string text_;
    bool drawn_ = false;
    bool inPlace_ = false;
};

// Asks a person before something that cannot be taken back, e.g. "Write 20 devices?": when stdin
// is a terminal and stdout or stderr is one, prints QUESTION " [y/N] " (on stderr when it is a
// terminal) and reads a line: "y" or "yes", in any case, is yes; anything else, or the end of
// input, is no. Without a person at stdin (a script, Ansible) it does not ask and gives yes.
bool Confirm(const Console& console, const std::string& question);

// -y/--yes, for a command that asks before a write: it answers yes for scripts.
struct ConfirmOptions {
    const QCommandLineOption* yes = nullptr;
    void Declare(Command& command);
    // True with --yes; else what Confirm() gets.
    bool Confirmed(const Command& command, const std::string& question) const;
};

// --quiet and --verbose, taken by every command that narrates.
struct NarrationOptions {
    const QCommandLineOption* quiet = nullptr;
    const QCommandLineOption* verbose = nullptr;
    void Declare(Command& command);
    void Apply(Command& command) const;
};

// --interface and --timeout, taken by every command that searches.
struct SearchOptions {
    const QCommandLineOption* interface = nullptr;
    const QCommandLineOption* timeout = nullptr;
    const QCommandLineOption* waitPort = nullptr;
    void Declare(Command& command);
    int ListenMs(const Command& command) const;
    // How long a search waits for UDP port 5002 while another run holds it (--wait-port), set on
    // the program's socket layer when it waits (PortWaitingSockets); Interfaces() calls it.
    void WaitForPort(const Command& command, Platform& platform) const;
    // The named interfaces, each checked: one that does not exist, is down, has no IPv4 address,
    // or is loopback or point-to-point is refused (exit 3) with the reason and the usable ones.
    // With --verbose, the interfaces a search passes over are named on stderr.
    std::vector<std::string> Interfaces(const Command& command, Platform& platform) const;
};

// --format, --fields and --no-header.
struct OutputOptions {
    const QCommandLineOption* format = nullptr;
    const QCommandLineOption* fields = nullptr;
    const QCommandLineOption* noHeader = nullptr;
    std::vector<Format> allowed;
    void Declare(Command& command, std::vector<Format> formats, bool selectable);
    Format Chosen(const Command& command) const;
    // The fields named by --fields (each one of `keys`), or every key.
    std::vector<std::string> Fields(const Command& command,
                                    const std::vector<std::string>& keys) const;
    bool Header(const Command& command) const;
};

// The candidate a mistyped word most likely meant: the only one it begins, else the only nearest
// one within a few typing slips (a swap of two letters is one); empty when none is that close.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

// The names of the interfaces a search can go out of, read afresh; nothing is sent.
std::vector<std::string> UsableInterfaces(Platform& platform);
// The usable interfaces, for messages: "eth0, eth1" or "none".
std::string UsableInterfaceNames(Platform& platform);

// The failure of a search whose request left through no interface.
Failure SearchNotSentFailure(Platform& platform);
// A search as the commands run it: narrated, with dropped replies counted on stderr, and
// refused with exit 3 when no request could leave.
// `narrate` false: no progress line of its own (a run that searches again and again says
// where it stands itself).
// `deviceMacsOnly`: replies whose MAC address no device has are passed over, and counted in a
// warning.
SearchOutcome RunSearch(const Command& command, Platform& platform, int listenMs,
                        const std::vector<std::string>& interfaces, bool arrivalOrder = false,
                        bool narrate = true, bool deviceMacsOnly = false);

// What a search says when it falls short, in the same words for every command that searches.
constexpr char SearchNotSentText[] = "the Search request could not be sent through any interface";
std::string DroppedRepliesText(std::size_t dropped);
std::string PassedOverText(std::size_t passedOver);

// One piece of outside text (a device's field, a plan's cell, an interface name, a system's
// message) as it goes into a cell or a line on stdout: cleaned of control characters when stdout
// is a terminal. Clean the pieces, never the formatted output: its own line breaks (CSV's CRLF
// too) must reach the terminal. Everything written to stderr is always cleaned.
std::string Shown(const Console& console, const std::string& text);
// How a table for people fits where it is shown: stdout's terminal, or stderr's.
TableFit OutFit(const Console& console);
TableFit ErrFit(const Console& console);
// Between the value before and after a change: " → " on a terminal that shows UTF-8, " -> "
// elsewhere (and always in a pipe or a file).
std::string ChangeArrow(const Console& console, bool onTerminal);
// Records whose text values are Shown, for the table, CSV and TSV on a terminal. JSON escapes
// every control character itself and is left as it is.
std::vector<Record> Shown(const Console& console, std::vector<Record> records);

// The MAC addresses of the last search, kept for completion in $XDG_CACHE_HOME/kelvaro/macs
// (by default ~/.cache/kelvaro/macs). Keeping them is best effort: a failure is passed over. The
// folder is made 0700 and used only when it is a real folder of this user's that nobody else can
// write; the file is made afresh (0600), and read only when it is a regular file.
void RememberMacs(const std::vector<DeviceRow>& rows);
std::vector<std::string> RememberedMacs();

// SIGINT, SIGTERM and SIGHUP, while an object lives, set a flag instead of ending the process,
// so that what was sent is still reported.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    // The run is to stop: a signal came, or standard output can no longer take the results
    // (OutputLost); the write loop polls this between its steps.
    static bool Requested();
    // 128 plus the signal's number (129, 130 or 143), or 0: a lost output alone is no signal.
    static int ExitStatus();
};

}  // namespace kelvaro::cli
