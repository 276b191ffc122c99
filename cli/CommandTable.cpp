#include "CommandTable.h"

#include <algorithm>

namespace kelvaro::cli {

const std::vector<const CommandSpec*>& CommandTable() {
    static const std::vector<const CommandSpec*> table = {
        &SearchCommand, &SetCommand, &ApplyCommand, &PingCommand, &ExchangeCommand};
    return table;
}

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
        "  130  interrupted by SIGINT, 143 by SIGTERM; what was sent is still reported\n"
        "A run of several devices exits with its worst row: 4, then 3, then 2 (only when\n"
        "nothing was sent at all; a refused row in a run that sent others counts as 1), then 1.\n";
    return text;
}

std::string FullHelp(const Console& console) {
    std::string text = TopHelp();
    for (const CommandSpec* spec : CommandTable()) {
        Command command(*spec, console);
        spec->describe(command);
        text += "\nkelvaro-cli " + std::string(spec->name) + "\n" + command.Help();
    }
    return text;
}

namespace {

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
    if (words.size() <= 1) {
        std::vector<std::string> names = {"help"};
        for (const CommandSpec* spec : CommandTable()) names.push_back(spec->name);
        candidates = Matching(names, current);
    } else if (words.front() == "help") {
        std::vector<std::string> names;
        for (const CommandSpec* spec : CommandTable()) names.push_back(spec->name);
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
        const std::string previous = words.size() >= 3 ? words[words.size() - 2] : "";
        const auto equals = current.find('=');
        if (current.rfind("--", 0) == 0 && equals != std::string::npos) {
            const std::string option = current.substr(0, equals);
            candidates = Matching(valuesOf(option), current.substr(equals + 1), option + "=");
        } else if (!current.empty() && current.front() == '-') {
            std::vector<std::string> names;
            for (const Command::OptionWord& o : options) names.push_back(o.word);
            candidates = Matching(names, current);
        } else if (option(previous) != nullptr && option(previous)->takesValue) {
            candidates = Matching(valuesOf(previous), current);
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
            if (place < command.operandCompleters.size())
                candidates = Matching(command.operandCompleters[place](platform), current);
        }
    }
    std::string out;
    for (const std::string& c : candidates) out += c + "\n";
    return out;
}

}  // namespace kelvaro::cli
