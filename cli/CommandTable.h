#pragma once

// The one table of kelvaro-cli's commands: each command's name, summary, operands, examples, the
// options it declares and the function that runs it. Help, usage lines, the man page and the
// completion are all made from it.

#include <string>
#include <string_view>
#include <vector>

#include "CommandSupport.h"

namespace kelvaro::cli {

extern const CommandSpec SearchCommand;
extern const CommandSpec SetCommand;
extern const CommandSpec ApplyCommand;
extern const CommandSpec AssignCommand;
extern const CommandSpec PingCommand;
extern const CommandSpec ExchangeCommand;
extern const CommandSpec HistoryCommand;
extern const CommandSpec UndoCommand;
extern const CommandSpec ReplaceCommand;
extern const CommandSpec WatchCommand;
extern const CommandSpec SnapshotCommand;
extern const CommandSpec DiffCommand;

const std::vector<const CommandSpec*>& CommandTable();
const CommandSpec* FindCommand(std::string_view name);

// The program's own help: examples, usage, the commands and the exit statuses.
std::string TopHelp();
// The top help followed by every command's help.
std::string FullHelp(const Console& console);
// The manual page's generated part in roff: name, synopsis, every command with its operands,
// options and examples, and the exit statuses. The build appends the hand-written sections.
std::string ManPage(const Console& console, const std::string& version);
// Completion of the words after the program's name, the last being the one typed so far; one
// candidate per line. A value of --OPTION=VALUE is offered whole. Nothing is sent.
std::string Complete(const std::vector<std::string>& words, Platform& platform,
                     const Console& console);

}  // namespace kelvaro::cli
