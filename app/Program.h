#pragma once

#include "SocketLayer.h"

namespace kelvaro {

// The program entry: creates the application, starts the search and builds the main window
// while it listens, shows the window with what the search found, runs the message loop until the
// window is closed. Every failure ends in the error box, before any window when the search fails;
// the result is always 0.
int RunProgram(int argc, char** argv, Platform& platform);

}  // namespace kelvaro
