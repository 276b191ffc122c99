#pragma once

#include <optional>
#include <ostream>

#include "SocketLayer.h"

namespace kelvaro {

// The command line: --help and --version (or -h, -V) alone are answered on `out` with 0; any
// other argument is refused with a usage line on `err` and 2. Nothing is created for either.
// No argument: nothing to answer, the window opens.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

// The program entry: answers the command line; otherwise sends the search's request as soon as
// a display is expected, then creates the application and builds the main window while the
// search listens, shows the window with what the search found, runs the message loop until the
// window is closed. Every failure ends in the error box, before any window when the search fails;
// the result is 0 then, and the status of AnswerCommandLine when it answered.
int RunProgram(int argc, char** argv, Platform& platform);

}  // namespace kelvaro
