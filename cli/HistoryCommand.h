#pragma once

// kelvaro-cli history: the write journal, newest first, each write with its outcome. Reads the
// journal only; sends nothing.

#include <QStringList>
#include <string>
#include <vector>

#include "CommandSupport.h"

namespace kelvaro::cli {

// The command's entry for the command table.
extern const CommandSpec HistoryCommand;

// Runs history with the arguments after the command name and returns its exit status: 0 when it
// lists writes or none matches (said on stderr), 2 on bad usage, 3 when the journal cannot be
// read. Reports a failure itself, one line on stderr, as RunCli does.
int RunHistory(const QStringList& arguments, Platform& platform, const Console& console);

// The journal's entry ids (or, with `runs`, its run ids), newest first, for completion; none when
// there is no journal. Reads only.
std::vector<std::string> JournalIds(bool runs);

}  // namespace kelvaro::cli
