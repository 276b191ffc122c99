#pragma once

// kelvaro-cli's subcommands over a platform: the real machine in the program, the fake socket
// layer in tests.

#include <QStringList>

#include "Console.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

// Runs one command line (arguments[0] is the program) and returns its exit status.
int RunCli(const QStringList& arguments, Platform& platform, const Console& console);

}  // namespace kelvaro::cli
