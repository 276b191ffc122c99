#include "RunJournal.h"

namespace kelvaro::journal {

RunJournal::RunJournal(std::string path, std::string tool, std::string command, std::string runId)
    : journal_(std::move(path)),
      tool_(std::move(tool)),
      command_(std::move(command)),
      runId_(std::move(runId)) {}

std::vector<std::string> RunJournal::Begin(const std::vector<PlannedSend>& sends) {
    std::vector<WriteEntry> entries;
    for (const PlannedSend& send : sends) {
        WriteEntry entry = MakeWriteEntry(tool_, command_, send.device, send.request);
        entry.runId = runId_;
        entry.interfaces = send.interfaces;
        entry.undoes = send.undoes;
        entries.push_back(std::move(entry));
    }
    return journal_.AppendWrites(std::move(entries));
}

void RunJournal::Finish(const std::vector<OutcomeEntry>& outcomes) {
    journal_.AppendOutcomes(outcomes);
}

}  // namespace kelvaro::journal
