#pragma once

// The times a reader of the journal types to narrow it to a span: a date, a date and a time, a
// day named ("today", "yesterday"), "now", or a time relative to now ("-2h", "-30m", "-1d").
// Local time unless the text names its offset or the reader asks for UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro::journal {

struct SpanTime {
    std::int64_t ms = 0;  // UTC milliseconds: the moment, or the midnight a day begins with
    // A day (a date alone, "today", "yesterday"): the midnight it ends with, for a span that
    // takes in the whole day.
    std::optional<std::int64_t> dayEndMs;
};

// Reads `text` as of `nowMs` (UTC milliseconds), in UTC when `utc`, else in this machine's
// time zone. None with `problem` set (one line saying how to write it) for a text that is no
// time, one that could be read two ways ("-2" or "-2M": which unit; "01/02/2026": which is the
// month), or one past the years a journal can hold.
std::optional<SpanTime> ParseSpanTime(std::string_view text, bool utc, std::int64_t nowMs,
                                      std::string* problem = nullptr);

}  // namespace kelvaro::journal
