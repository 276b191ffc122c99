#pragma once

// kelvaro-cli's writes in the journal: an entry before each Config request leaves, its outcome
// once it is known.

#include <map>
#include <optional>
#include <string>

#include "Journal.h"
#include "VerifiedWrite.h"

namespace kelvaro::cli {

class JournalWrites final : public WriteJournal {
public:
    // `command` is "set", "apply" or "undo"; `runId` names the run of an apply or of the undo of
    // a run (empty otherwise).
    JournalWrites(std::string path, std::string command, std::string runId = {});

    // The entry a write to the device with `mac` reverses, for an undo.
    void Undoes(const MacAddress& mac, std::string id) { undoes_[mac] = std::move(id); }

    std::string Begin(const DeviceRow& device, const ConfigDatagram& request,
                      const std::vector<std::string>& interfaces) override;
    void Finish(const std::string& id, const WriteResult& result) override;

private:
    journal::Journal journal_;
    std::string command_;
    std::string runId_;
    std::map<MacAddress, std::string> undoes_;
};

// The journal of this user (journal::Journal::DefaultPath), or a Failure (exit 3) that names
// why there is none.
std::string JournalPath();

}  // namespace kelvaro::cli
