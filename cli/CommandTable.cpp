/*
 * Builds the program's table of commands and the texts drawn from it: the top help, the full help
 * laid out for help2man, a roff manual page and shell completion. Each text that needs a command's
 * options makes a throwaway Command from the spec and calls its describe function, then reads back
 * what was declared. Nothing is sent while doing so. Complete takes the words typed so far, with
 * the last one being the word under completion, and returns its candidates one per line.
 */
#include "CommandTable.h"

#include <algorithm>
#include <cctype>

namespace kelvaro::cli {

// The order here is the order of the commands in the top help, the full help, the manual page and
// completion. The static vector is built once, on the first call.
const std::vector<const CommandSpec*>& CommandTable() {
    static const std::vector<const CommandSpec*> table = {
        &SearchCommand,  &SetCommand,      &ApplyCommand,    &AssignCommand,
        &PingCommand,    &ExchangeCommand, &HistoryCommand,  &UndoCommand,
        &ReplaceCommand, &WatchCommand,    &SnapshotCommand, &DiffCommand};
    return table;
}

// An exact, case-sensitive match on the name; nullptr when no spec has it. "help" is not in the
// table and is never found here.
const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec* spec : CommandTable())
        if (name == spec->name) return spec;
    return nullptr;
}

std::string TopHelp() {
    std::string text =
        "Examples:\n"
        "  kelvaro-cli search\n"
        "  kelvaro-cli set 00:1A:2B:3C:4D:5E --ip 192.168.0.10 --mask 255.255.255.0 "
        "--gateway 192.168.0.1\n"
        "  kelvaro-cli apply site.csv --dry-run\n\n"
        "Usage: kelvaro-cli COMMAND [OPTION]... [OPERAND]...\n"
        "       kelvaro-cli help [COMMAND]\n"
        "       kelvaro-cli --version\n\n"
        "Finds the devices on every local network segment by UDP broadcast on port 5002, shows\n"
        "their IP parameters and writes new ones, checking that each write took.\n\n"
        "Commands:\n";
    for (const CommandSpec* c : CommandTable()) {
        std::string name = c->name;
        // Pads the name to ten columns so the summaries line up: "search" becomes "search    ". A
        // longer name would be cut to ten characters.
        name.resize(10, ' ');
        text += "  " + name + c->summary + "\n";
    }
    text +=
        "\nExit status:\n"
        "  0    success (also: nothing to write, the device already holds the values)\n"
        "  1    no device answered, a device was not found, no echo or text reply\n"
        "  2    bad usage, or values or a plan refused; nothing was sent\n"
        "  3    nothing could be sent (no usable interface, every send failed, port 5002 busy,\n"
        "       no journal, no permission), or the results could not be written\n"
        "  4    written, but the device does not report the new values\n"
        "  129  hung up (SIGHUP), 130 interrupted by SIGINT, 143 by SIGTERM; what was sent is\n"
        "       still reported\n"
        "A run of several devices exits with its worst row: 4, then 3, then 2 (only when\n"
        "nothing was sent at all; a refused row in a run that sent others counts as 1), then 1.\n"
        "diff exits as diff(1) does: 0 the site is as expected, 1 it differs, 2 trouble.\n";
    return text;
}

std::string FullHelp(const Console& console) {
    std::string text = TopHelp();
    for (const CommandSpec* spec : CommandTable()) {
        Command command(*spec, console);
        spec->describe(command);
        // One section per command, as help2man lays out a manual page: its heading, the usage
        // line, what it does, its options, then its examples.
        std::string name = spec->name;
        // Capitalises the heading, so "search" gives "Search command:".
        name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
        std::string help = command.Help();
        // Help() puts the examples before the usage line. Splitting at "Usage: " moves that part
        // after the options, in the order the comment above gives.
        const std::size_t usage = help.find("Usage: ");
        text += "\n" + name + " command:\n" + help.substr(usage) + "\n" + help.substr(0, usage);
    }
    return text;
}

namespace {

// Text for roff: backslashes and dashes escaped, no line that begins with a dot or a quote.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    std::string safe;
    std::size_t start = 0;
    // Escaping is done first, so the "\&" added below is not escaped again. The `<=` still lets an
    // empty line after a final newline pass through. A line such as ".x" becomes "\&.x", which
    // roff prints instead of reading it as a request.
    while (start <= out.size()) {
        const std::size_t end = out.find('\n', start);
        std::string line =
            out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && (line.front() == '.' || line.front() == '\'')) line = "\\&" + line;
        safe += line;
        if (end == std::string::npos) break;
        safe += '\n';
        start = end + 1;
    }
    return safe;
}

}  // namespace

std::string ManPage(const Console& console, const std::string& version) {
    // The date field of .TH is left empty; the version goes into the footer.
    std::string page = ".TH KELVARO-CLI 1 \"\" \"Kelvaro " + version + "\" \"User Commands\"\n" +
                       ".SH NAME\nkelvaro\\-cli \\- find network devices and write their IP " +
                       "parameters from the command line\n.SH SYNOPSIS\n";
    for (const CommandSpec* spec : CommandTable()) {
        Command command(*spec, console);
        spec->describe(command);
        page += ".B kelvaro\\-cli " + std::string(spec->name) + "\n";
        // A command without operands gets only "[OPTION]..." after its name.
        if (*spec->operands != '\0') page += Roff(spec->operands) + "\n";
        page += "[\\fIOPTION\\fR]...\n.br\n";
    }
    // Keeps the program name bold on its own line, with COMMAND in italics on the next.
    page += ".B kelvaro\\-cli\n\\fICOMMAND\\fR \\-\\-help\n.br\n";
    page += ".B kelvaro\\-cli help\n[\\fICOMMAND\\fR]\n.br\n.B kelvaro\\-cli \\-\\-version\n";
    page += ".SH COMMANDS\n";
    for (const CommandSpec* spec : CommandTable()) {
        Command command(*spec, console);
        spec->describe(command);
        std::string summary = spec->summary;
        // Capitalised, with the full stop added after Roff below.
        summary.front() =
            static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
        page += ".SS " + std::string(spec->name) + "\n" + Roff(summary) + ".\n";
        for (const auto& [name, description] : command.Operands())
            page += ".TP\n.I " + Roff(name.toStdString()) + "\n" + Roff(description.toStdString()) +
                    "\n";
        for (const QCommandLineOption& option : command.Options()) {
            std::string names;
            // One-letter names get one dash and longer ones two, so {"i", "interface"} gives "-i,
            // --interface".
            for (const QString& name : option.names())
                names += (names.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") +
                         name.toStdString();
            page += ".TP\n.B " + Roff(names) + "\n";
            if (!option.valueName().isEmpty())
                page.insert(page.size() - 1,
                            " \\fI" + Roff(option.valueName().toStdString()) + "\\fR");
            page += Roff(option.description().toStdString()) + "\n";
        }
        page += ".PP\nExamples:\n.nf\n" + Roff(spec->examples) + ".fi\n";
    }
    const std::string top = TopHelp();
    // 13 is the length of "Exit status:\n", so the heading is dropped and the lines after it are
    // kept under the .SH heading.
    page += ".SH EXIT STATUS\n.nf\n" + Roff(top.substr(top.find("Exit status:\n") + 13)) + ".fi\n";
    return page;
}

namespace {

// Keeps the candidates that begin with `prefix`, each with `lead` put in front. An empty prefix
// keeps them all; a candidate shorter than the prefix never matches.
std::vector<std::string> Matching(const std::vector<std::string>& candidates,
                                  const std::string& prefix, const std::string& lead = "") {
    std::vector<std::string> out;
    for (const std::string& c : candidates)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(lead + c);
    return out;
}

}  // namespace

std::string Complete(const std::vector<std::string>& words, Platform& platform,
                     const Console& console) {
    std::vector<std::string> candidates;
    const std::string current = words.empty() ? std::string() : words.back();
    // With no word, or only one, the command name is being typed, and "help" is offered along with
    // the table's names.
    if (words.size() <= 1) {
        std::vector<std::string> names = {"help"};
        for (const CommandSpec* spec : CommandTable()) names.push_back(spec->name);
        candidates = Matching(names, current);
    } else if (words.front() == "help") {
        std::vector<std::string> names;
        for (const CommandSpec* spec : CommandTable()) names.push_back(spec->name);
        // help takes a single command name, so nothing is offered past its first operand.
        if (words.size() == 2) candidates = Matching(names, current);
    } else if (const CommandSpec* spec = FindCommand(words.front())) {
        Command command(*spec, console);
        spec->describe(command);
        const auto options = command.OptionWords();
        const auto option = [&](const std::string& word) -> const Command::OptionWord* {
            for (const Command::OptionWord& o : options)
                if (o.word == word) return &o;
            return nullptr;
        };
        const auto valuesOf = [&](const std::string& word) -> std::vector<std::string> {
            const Command::OptionWord* o = option(word);
            if (o == nullptr || !o->takesValue) return {};
            const auto completer = command.valueCompleters.find(o->longName);
            return completer == command.valueCompleters.end() ? std::vector<std::string>{}
                                                              : completer->second(platform);
        };
        // words[0] is the command's name, so a previous word that could be an option exists only
        // from three words on.
        const std::string previous = words.size() >= 3 ? words[words.size() - 2] : "";
        // A value; for --fields, the key after the last comma, the keys chosen before it kept
        // in front and not offered again.
        const auto values = [&](const std::string& word, const std::string& typed,
                                const std::string& lead) {
            const Command::OptionWord* o = option(word);
            const auto comma = typed.rfind(',');
            if (o == nullptr || o->longName != "fields" || comma == std::string::npos)
                return Matching(valuesOf(word), typed, lead);
            std::vector<std::string> chosen;
            // Splits what comes before the last comma into keys already chosen. For "ip,ma": the
            // comma is at 2, the chosen key is "ip", and the keys left are matched against "ma"
            // with "ip," in front, so the whole word is replaced.
            for (std::size_t from = 0; from <= comma;) {
                const std::size_t end = typed.find(',', from);
                chosen.push_back(typed.substr(from, end - from));
                from = end + 1;
            }
            std::vector<std::string> rest;
            for (const std::string& key : valuesOf(word))
                if (std::find(chosen.begin(), chosen.end(), key) == chosen.end())
                    rest.push_back(key);
            return Matching(rest, typed.substr(comma + 1), lead + typed.substr(0, comma + 1));
        };
        const auto equals = current.find('=');
        // "--timeout=5" form: the part before '=' names the option, and each candidate keeps
        // "--timeout=" in front. Short options are not read this way.
        if (current.rfind("--", 0) == 0 && equals != std::string::npos) {
            const std::string option = current.substr(0, equals);
            candidates = values(option, current.substr(equals + 1), option + "=");
        } else if (!current.empty() && current.front() == '-') {
            std::vector<std::string> names;
            for (const Command::OptionWord& o : options) names.push_back(o.word);
            candidates = Matching(names, current);
        } else if (option(previous) != nullptr && option(previous)->takesValue) {
            candidates = values(previous, current, "");
        } else {
            // The operand's place: words that are neither options nor option values.
            std::size_t place = 0;
            for (std::size_t i = 1; i + 1 < words.size(); ++i) {
                const std::string& w = words[i];
                if (!w.empty() && w.front() == '-') {
                    if (option(w) != nullptr && option(w)->takesValue) ++i;
                    continue;
                }
                ++place;
            }
            // A place with no completer offers nothing.
            if (place < command.operandCompleters.size()) {
                std::vector<std::string> offered = command.operandCompleters[place](platform);
                // A MAC address completes in the form it is typed in: 02-00-5E-... as well.
                if (current.find('-') != std::string::npos &&
                    current.find(':') == std::string::npos)
                    for (std::string& word : offered)
                        if (ParseMacAddress(word)) std::replace(word.begin(), word.end(), ':', '-');
                candidates = Matching(offered, current);
            }
        }
    }
    // Each candidate ends with a newline; with none, the result is empty.
    std::string out;
    for (const std::string& c : candidates) out += c + "\n";
    return out;
}

}  // namespace kelvaro::cli
