#pragma once

// The journal as its readers take it: every write paired with its outcome, and the filter by
// which a reader picks writes (a device, a run, a span of time).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Journal.h"

namespace kelvaro::journal {

struct PairedReading {
    std::vector<JournalRecord> records;  // file order
    std::vector<std::string> warnings;   // the lines passed over, as Reading has them
};

// Reads the journal at `path` and pairs its entries. Raises JournalError.
PairedReading ReadRecords(const std::string& path);

// Which writes a reader takes: every one unless narrowed.
struct RecordFilter {
    std::optional<MacAddress> mac;
    std::string run;
    std::optional<std::int64_t> sinceMs;   // UTC ms, inclusive
    std::optional<std::int64_t> untilMs;   // inclusive
    std::optional<std::int64_t> beforeMs;  // exclusive
    // A record whose time does not read matches no span.
    bool Matches(const JournalRecord& record) const;
};

}  // namespace kelvaro::journal
