#include "RunJournal.h"

#include <variant>

#include "HostTrail.h"

namespace kelvaro::journal {

RunJournal::RunJournal(std::string path, std::string tool, std::string command, std::string runId)
    : journal_(std::move(path)),
      tool_(std::move(tool)),
      command_(std::move(command)),
      runId_(std::move(runId)) {}

std::vector<Begun> RunJournal::Begin(const std::vector<PlannedSend>& sends) {
    std::vector<WriteEntry> entries;
    for (const PlannedSend& send : sends) {
        WriteEntry entry = MakeWriteEntry(tool_, command_, send.device, send.request);
        entry.runId = runId_;
        entry.interfaces = send.interfaces;
        entry.undoes = send.undoes;
        entry.replaces = send.replaces;
        entries.push_back(std::move(entry));
    }
    std::vector<Begun> begun(entries.size());
    std::vector<WriteEntry> kept = entries;  // for the host's trail of their outcomes
    std::vector<std::string> ids;
    if (!since_) {
        ids = journal_.AppendWrites(std::move(entries));
    } else {
        ids = journal_.AppendWritesSince(
            std::move(entries), *since_,
            [&](const std::vector<WriteEntry>& planned, const std::vector<Entry>& appended) {
                std::vector<bool> admitted(planned.size(), true);
                for (const Entry& e : appended) {
                    const auto* other = std::get_if<WriteEntry>(&e);
                    if (other == nullptr || ours_.count(other->id) != 0) continue;
                    for (std::size_t i = 0; i < planned.size(); ++i) {
                        if (!admitted[i] || planned[i].mac != other->mac) continue;
                        admitted[i] = false;
                        begun[i].writtenSinceBy = other->id;
                    }
                }
                return admitted;
            });
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        begun[i].id = ids[i];
        if (ids[i].empty()) continue;
        ours_.insert(ids[i]);
        kept[i].id = ids[i];
        entered_.push_back(std::move(kept[i]));
    }
    return begun;
}

void RunJournal::Finish(const std::vector<OutcomeEntry>& outcomes) {
    journal_.AppendOutcomes(outcomes);
    RecordTrail(entered_, outcomes);
}

}  // namespace kelvaro::journal
