/*
 * RunCli dispatches one command line. It takes arguments[1] as the command word and handles help,
 * the version and the shell's completion hook itself. Any other word is looked up in the command
 * table, and the found spec runs with the words after it. Every Failure, socket-layer Exception or
 * other std::exception thrown on the way is caught in one place, written to stderr behind a
 * context prefix, and turned into an exit status. Usage messages and suggestions draw their
 * command names from the same table, so a command added there shows up in both.
 */
#include "Commands.h"

#include "CommandSupport.h"
#include "CommandTable.h"
#include "ConfigDatagram.h"
#include "Exception.h"
#include "Output.h"
#include "PortHandover.h"

#ifndef KELVARO_VERSION
// A build that does not define KELVARO_VERSION reports version 0, both in --version and in the man
// page.
#define KELVARO_VERSION "0"
#endif

namespace kelvaro::cli {
namespace {

// Joins the table's names as prose. For three commands a, b and c it gives "a, b or c"; for one it
// gives just its name; for an empty table it gives the empty string.
std::string CommandNames() {
    std::string names;
    const auto& table = CommandTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == table.size() ? " or " : ", ") + table[i]->name;
    return names;
}

// "; did you mean 'search'?" for a mistyped command (or "--version" for "--verison").
std::string Suggestion(const std::string& word) {
    // A word that starts with a dash is matched only against the two top-level options. Any other
    // word is matched against "help" and every command's name. When Nearest answers empty, nothing
    // is added to the message.
    std::vector<std::string> names = {"help"};
    if (word.rfind("-", 0) == 0)
        names = {"--help", "--version"};
    else
        for (const CommandSpec* spec : CommandTable()) names.push_back(spec->name);
    const std::string near = Nearest(word, names);
    return near.empty() ? "" : "; did you mean '" + near + "'?";
}

// With no operand this prints the top help, and "--all" or "--man" print the full help or the man
// page. One command name prints that command's help. Anything else is a usage failure with status
// 2.
int Help(const QStringList& rest, const Console& console) {
    if (rest.isEmpty()) {
        console.out << TopHelp();
        return ExitSuccess;
    }
    if (rest.size() == 1 && rest.front() == "--all") {
        console.out << FullHelp(console);
        return ExitSuccess;
    }
    if (rest.size() == 1 && rest.front() == "--man") {
        console.out << ManPage(console, KELVARO_VERSION);
        return ExitSuccess;
    }
    // Two or more words never match, even when the first is a command's name, so the failure
    // message joins all of them.
    const CommandSpec* spec = rest.size() == 1 ? FindCommand(rest.front().toStdString()) : nullptr;
    if (spec == nullptr)
        throw Failure{ExitUsage, "no command '" + rest.join(' ').toStdString() + "'" +
                                     Suggestion(rest.front().toStdString()) +
                                     " (the commands are " + CommandNames() + ")"};
    // describe only declares the command's operands and options on a fresh Command so that its
    // help can be built; the command does not run.
    Command command(*spec, console);
    spec->describe(command);
    console.out << command.Help();
    return ExitSuccess;
}

}  // namespace

int RunCli(const QStringList& arguments, Platform& platform, const Console& console) {
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    const QStringList rest = arguments.mid(2);
    // Each error line starts with this context. It becomes "program command" only once the command
    // is found, so an unknown word is reported against the program alone.
    std::string context = Program;
    try {
        if (first.isEmpty())
            throw Failure{ExitUsage, "a command is missing: " + CommandNames() +
                                         " (see 'kelvaro-cli --help')"};
        // -h and --help ignore any words after them, unlike help and --version.
        if (first == "-h" || first == "--help") return Help({}, console);
        if (first == "help") return Help(rest, console);
        if (first == "-V" || first == "--version") {
            // --version takes no further words and refuses the first extra one by name.
            if (!rest.isEmpty())
                throw Failure{ExitUsage, "unexpected argument '" + rest.front().toStdString() +
                                             "' after " + first.toStdString() +
                                             " (see 'kelvaro-cli --help')"};
            console.out << Program << " " << KELVARO_VERSION << "\n";
            return ExitSuccess;
        }
        if (first == "__complete") {
            // For the shell's completion: the words typed so far, the last one unfinished.
            std::vector<std::string> words;
            for (const QString& word : rest) words.push_back(word.toStdString());
            console.out << Complete(words, platform, console);
            return ExitSuccess;
        }
        const CommandSpec* spec = FindCommand(first.toStdString());
        if (spec == nullptr)
            throw Failure{ExitUsage, first.startsWith('-')
                                         ? "unknown option '" + first.toStdString() + "'" +
                                               Suggestion(first.toStdString()) +
                                               " (see 'kelvaro-cli --help')"
                                         : "unknown command '" + first.toStdString() + "'" +
                                               Suggestion(first.toStdString()) +
                                               " (the commands are " + CommandNames() + ")"};
        context += std::string(" ") + spec->name;
        Command command(*spec, console);
        // The spec's run function declares its own options and parses rest. Its return value is
        // passed on as the exit status.
        return spec->run(command, platform, rest);
    } catch (const Failure& failure) {
        console.err << context << ": " << ForTerminal(failure.message) << "\n";
        return failure.status;
    } catch (const Exception& error) {
        // The socket layer's failures: the port is taken, no socket, no such interface.
        std::string message = error.Message();
        // An interrupt while waiting for the busy port comes first: the interrupt's status (128
        // plus the signal) is returned instead of the network status.
        if (message == PortInUse && InterruptGuard::ExitStatus() != 0) {
            console.err << context
                        << ": interrupted while waiting for UDP port 5002; nothing "
                           "was sent\n";
            return InterruptGuard::ExitStatus();
        }
        if (message == PortInUse) {
            // The port's holder is looked up for the message. When no holder can be described, the
            // message points at another search that may be running.
            const std::string holder = DescribedHolder(FindUdpPortHolder(ConfigPort));
            message += holder.empty()
                           ? " Another search (kelvaro or kelvaro-cli) may be running; nothing "
                             "was sent."
                           : " It is held by " + holder + "; nothing was sent.";
        }
        console.err << context << ": " << ForTerminal(message) << "\n";
        return ExitNetwork;
    } catch (const std::exception& error) {
        console.err << context << ": " << ForTerminal(error.what()) << "\n";
        return ExitNetwork;
    }
}

}  // namespace kelvaro::cli
