#pragma once

#include "SocketLayer.h"

namespace kelvaro {

// The program entry: creates the application and the main window (which searches as it is
// built), runs the message loop until the window is closed. Every failure ends in the error box;
// the result is always 0.
int RunProgram(int argc, char** argv, Platform& platform);

}  // namespace kelvaro
