/*
 * Reads a journal file into paired records and decides which of them a reader's filter keeps.
 */
#include "JournalRecords.h"

namespace kelvaro::journal {

PairedReading ReadRecords(const std::string& path) {
    Reading reading = Journal(path).Read();
    PairedReading paired;
    paired.records = PairEntries(reading.entries);
    paired.warnings = std::move(reading.warnings);
    return paired;
}

// The write's time is parsed only when a bound is set; an unreadable time then fails the record,
// but with no bounds it passes.
bool RecordFilter::Matches(const JournalRecord& r) const {
    if (mac && r.write.mac != *mac) return false;
    if (!run.empty() && r.write.runId != run) return false;
    if (sinceMs || untilMs || beforeMs) {
        const auto time = ParseUtcTime(r.write.time);
        if (!time) return false;
        if (sinceMs && *time < *sinceMs) return false;
        if (untilMs && *time > *untilMs) return false;
        if (beforeMs && *time >= *beforeMs) return false;
    }
    return true;
}

}  // namespace kelvaro::journal
