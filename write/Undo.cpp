/*
 * Turns journal records into undo rows. LastUndoable walks the journal from newest to oldest, and
 * PlanUndo makes one row per chosen entry that writes back the entry's previous parameters. Before
 * that, StandingLaterWrite checks whether a later write to the same MAC address would be
 * overwritten. Every pointer returned points into `records`, so that vector must outlive the
 * results and stay unchanged.
 */
#include "Undo.h"

#include <algorithm>

namespace kelvaro::write {
namespace {

// A record with no outcome journalled counts as possibly sent, since a run killed in flight may
// still have reached the device; only NotSent rules it out.
bool MayHaveReached(const journal::JournalRecord& r) {
    return !r.outcome || r.outcome->outcome != journal::Outcome::NotSent;
}

}  // namespace

const journal::JournalRecord* StandingLaterWrite(const std::vector<journal::JournalRecord>& records,
                                                 const journal::JournalRecord& record) {
    // Matches by address, so `record` must be an element of `records` itself; a copy yields null.
    const auto self = std::find_if(records.begin(), records.end(),
                                   [&](const journal::JournalRecord& r) { return &r == &record; });
    if (self == records.end()) return nullptr;
    std::vector<const journal::JournalRecord*> later;
    for (auto it = std::next(self); it != records.end(); ++it)
        if (it->write.mac == record.write.mac && MayHaveReached(*it)) later.push_back(&*it);
    // A later write undone by a later undo: the pair leaves the device as it found it.
    const auto cancelled = [&](const journal::JournalRecord* r) {
        return std::any_of(later.begin(), later.end(), [&](const journal::JournalRecord* u) {
            // Both members of a pair are cancelled: if later write B and later undo U of B exist,
            // B is undone by U and U undoes B, so neither stands.
            return (u->write.undoes == r->write.id && u != r) ||
                   (!r->write.undoes.empty() && r->write.undoes == u->write.id && u != r);
        });
    };
    for (const journal::JournalRecord* r : later)
        if (!cancelled(r)) return r;
    return nullptr;
}

const journal::JournalRecord* LastUndoable(const std::vector<journal::JournalRecord>& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        // Undo records are skipped, so each further undo of the last reaches an older write.
        if (!MayHaveReached(*it) || !it->write.undoes.empty()) continue;
        if (journal::UndoneBy(records, it->write.id) != nullptr) continue;
        return &*it;
    }
    return nullptr;
}

UndoPlan PlanUndo(const std::vector<journal::JournalRecord>& records,
                  const std::vector<const journal::JournalRecord*>& chosen, bool force) {
    UndoPlan plan;
    for (const journal::JournalRecord* record : chosen) {
        if (!MayHaveReached(*record)) {
            plan.nothingSent.push_back(record);
            continue;
        }
        const journal::IpParameters& before = record->write.previous;
        WriteRequest row;
        row.mac = record->write.mac;
        // Only through the interface the entry went out of: the same MAC address elsewhere is
        // another device.
        if (record->write.interfaces.size() == 1) row.interface = record->write.interfaces.front();
        row.ip = before.ip;
        row.mask = before.mask;
        row.gateway = before.gateway;
        row.switches = {flag::Switches, static_cast<std::uint8_t>(before.flags & flag::Switches)};
        // The row is conditional: it applies only while the device still reports what this entry
        // requested.
        row.expected = record->write.requested;
        row.undoes = record->write.id;
        std::optional<WriteResult> settled;
        // With `force` the row carries no settled result; without it a standing later write
        // refuses the row, though the row is still added.
        if (const auto* later = StandingLaterWrite(records, *record); later != nullptr && !force) {
            WriteResult refused;
            refused.status = WriteStatus::Refused;
            refused.reason = Reason::WrittenAgain;
            refused.text = later->write.id;
            settled = refused;
        }
        plan.entries.push_back(record);
        plan.rows.push_back(std::move(row));
        plan.settled.push_back(std::move(settled));
    }
    return plan;
}

}  // namespace kelvaro::write
