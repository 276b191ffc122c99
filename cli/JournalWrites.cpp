/*
 * Records each Config write in the journal in two steps. Begin appends a write entry before the
 * request is sent and returns that entry's id; Finish appends an outcome entry under the same id
 * once the write result is known. The command name and run id given to the constructor, and for an
 * undo the entry each device's write reverses, are kept on the object and copied into every write
 * entry it begins. JournalPath resolves the per-user journal and turns a failure there into an
 * exit-3 Failure.
 */
#include "JournalWrites.h"

#include "CommandSupport.h"

namespace kelvaro::cli {

JournalWrites::JournalWrites(std::string path, std::string command, std::string runId)
    : journal_(std::move(path)), command_(std::move(command)), runId_(std::move(runId)) {
    // A held lock is waited for as long as an interrupt allows, and a while at most.
    journal_.SetLockWait({journal::LockWait::DefaultMs, InterruptGuard::Requested});
}

std::string JournalWrites::Begin(const DeviceRow& device, const ConfigDatagram& request,
                                 const std::vector<std::string>& interfaces) {
    journal::WriteEntry entry = journal::MakeWriteEntry("cli", command_, device.record, request);
    entry.runId = runId_;
    entry.interfaces = interfaces;
    // The reversed entry is looked up by the device's MAC, so Undoes must be called for a device
    // before Begin for it; without that call the entry carries no undoes link.
    const auto undone = undoes_.find(device.Mac());
    if (undone != undoes_.end()) entry.undoes = undone->second;
    return journal_.AppendWrite(std::move(entry));
}

void JournalWrites::Finish(const std::string& id, const WriteResult& result) {
    journal::OutcomeEntry entry;
    entry.id = id;
    entry.detail = result.detail;
    switch (result.status) {
        case WriteStatus::Verified:
            entry.outcome = journal::Outcome::Verified;
            break;
        case WriteStatus::Written:
            entry.outcome = journal::Outcome::Written;
            break;
        case WriteStatus::NotVerified:
        case WriteStatus::Abandoned:
            // A write that was not verified counts as NotVerified only when at least one request
            // left (writes > 0); with none sent, nothing reached the device, so it is NotSent.
            entry.outcome =
                result.writes > 0 ? journal::Outcome::NotVerified : journal::Outcome::NotSent;
            break;
        default:
            entry.outcome = journal::Outcome::NotSent;
            break;
    }
    if (result.verified) entry.readBack = journal::SavedParameters(result.verified->record);
    journal_.AppendOutcome(std::move(entry));
}

std::string JournalPath() {
    try {
        return journal::Journal::DefaultPath();
    } catch (const journal::JournalError& error) {
        throw Failure{ExitNetwork, std::string(error.what()) +
                                       "; nothing was sent (--no-journal writes without it)"};
    }
}

}  // namespace kelvaro::cli
