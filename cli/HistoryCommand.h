#pragma once

// kelvaro-cli history: the write journal, newest first, each write with its outcome. Reads the
// journal only; sends nothing.

#include <QStringList>

#include "CommandSupport.h"

namespace kelvaro::cli {

// The command's entry for the command table.
extern const CommandSpec HistoryCommand;

// Runs history with the arguments after the command name and returns its exit status: 0 when it
// lists at least one write, 1 when none matches, 2 on bad usage, 3 when the journal cannot be
// read. Reports a failure itself, one line on stderr, as RunCli does.
int RunHistory(const QStringList& arguments, Platform& platform, const Console& console);

}  // namespace kelvaro::cli
