#pragma once

// What every kelvaro-cli command speaks through: its exit statuses and the console it writes to.

#include <functional>
#include <istream>
#include <ostream>

namespace kelvaro::cli {

// Exit statuses, few and stable.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitNothingFound = 1,   // no device answered, a device was not found, no echo or text reply
    ExitUsage = 2,          // bad arguments, values or plan refused; nothing was sent
    ExitNetwork = 3,        // nothing could be sent, port 5002 busy, no such interface, no socket,
                            // no journal, no permission; or the results could not be written
    ExitNotVerified = 4,    // written, but the device does not report the new values
    ExitInterrupted = 128,  // plus the signal's number: 129 SIGHUP, 130 SIGINT, 143 SIGTERM
};

struct Console {
    std::ostream& out;  // results
    std::ostream& err;  // errors, warnings and progress
    bool progress;      // show progress (stderr is a terminal)
    // stdout is a terminal: text from a device, a file or the system is shown with its control
    // characters replaced, so that nothing that passes through can drive the terminal.
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    // Where a question is answered (stdin), and whether a person is at it.
    std::istream* in = nullptr;
    bool inIsTerminal = false;
    // The controlling terminal, opened when a question must be asked while stdin carries the
    // plan; null when there is none.
    std::function<std::istream*()> terminal = nullptr;
    // The terminal's width, for a line that is redrawn in place (it must not wrap).
    int columns = 80;
    // Results on stdout are laid out to this many columns: its terminal's width; 0 (in a pipe or
    // a file, and in tests) keeps every table whole and the same, byte for byte.
    int outColumns = 0;
    // The terminal shows UTF-8: a cut is marked "…" and a change reads "old → new".
    bool utf8 = false;
};

}  // namespace kelvaro::cli
