/*
 * Journals one run of Config writes. Begin turns each planned send into a write entry with the
 * run's tool, command and run id and appends them together, and Finish appends their outcomes.
 * Once WatchSince has set a mark, Begin appends through AppendWritesSince, whose check refuses
 * sends whose device or requested address another run has written since. ours_ and entered_ carry
 * state across calls: the ids entered so far, which the check never counts against this run, and
 * their entries, which Finish passes with the outcomes to the host's trail.
 */
#include "RunJournal.h"

#include <unordered_map>
#include <unordered_set>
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
    // Copied before entries are moved into the journal, so that the entered ones can take their
    // ids and be kept.
    std::vector<WriteEntry> kept = entries;  // for the host's trail of their outcomes
    std::vector<std::string> ids;
    if (!since_) {
        ids = journal_.AppendWrites(std::move(entries));
    } else {
        ids = journal_.AppendWritesSince(
            std::move(entries), *since_,
            [&](const std::vector<WriteEntry>& planned, const std::vector<Entry>& appended) {
                // Every send starts admitted; refuse returns early once a send is refused, so it
                // keeps the first refusing id.
                std::vector<bool> admitted(planned.size(), true);
                // Entries that another run sent nothing for stand for no write.
                std::unordered_set<std::string> unsent;
                // Collected first, so a write whose not_sent outcome comes later among the
                // appended entries is still passed over.
                for (const Entry& e : appended)
                    if (const auto* outcome = std::get_if<OutcomeEntry>(&e);
                        outcome != nullptr && outcome->outcome == Outcome::NotSent)
                        unsent.insert(outcome->id);
                // The planned sends by device, and by the after-reboot address each asks for.
                std::unordered_map<std::string, std::vector<std::size_t>> byMac, byAddress;
                for (std::size_t i = 0; i < planned.size(); ++i) {
                    // Keys are the formatted text, so equal MACs or addresses meet under one key.
                    byMac[FormatMacAddress(planned[i].mac)].push_back(i);
                    byAddress[FormatAddress(planned[i].requested.ip)].push_back(i);
                }
                const auto refuse = [&](std::size_t i, const std::string& by) {
                    if (!admitted[i]) return;
                    admitted[i] = false;
                    begun[i].writtenSinceBy = by;
                };
                for (const Entry& e : appended) {
                    const auto* other = std::get_if<WriteEntry>(&e);
                    // This run's own entries from an earlier Begin never refuse its later sends.
                    if (other == nullptr || ours_.count(other->id) != 0 ||
                        unsent.count(other->id) != 0)
                        continue;
                    // Another run wrote the device, or gave its address to another device:
                    // either way this run's plan no longer holds.
                    if (const auto it = byMac.find(FormatMacAddress(other->mac)); it != byMac.end())
                        for (std::size_t i : it->second) refuse(i, other->id);
                    // A write of the same address for the same device is left to the MAC check
                    // above.
                    if (const auto it = byAddress.find(FormatAddress(other->requested.ip));
                        it != byAddress.end())
                        for (std::size_t i : it->second)
                            if (planned[i].mac != other->mac) refuse(i, other->id);
                }
                return admitted;
            });
    }
    // An empty id means that send was not entered: its Begun keeps an empty id, and it is neither
    // remembered in ours_ nor trailed.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        begun[i].id = ids[i];
        if (ids[i].empty()) continue;
        ours_.insert(ids[i]);
        kept[i].id = ids[i];
        entered_.push_back(std::move(kept[i]));
    }
    return begun;
}

// Outcomes are appended first; RecordTrail then gets every entry this run entered across all its
// Begin calls.
void RunJournal::Finish(const std::vector<OutcomeEntry>& outcomes) {
    journal_.AppendOutcomes(outcomes);
    RecordTrail(entered_, outcomes);
}

}  // namespace kelvaro::journal
