// The times a reader of the journal types (--since, --until) over arbitrary text, in UTC and in
// local time, as of a fixed now. Reading must end without a crash; a time refused names its
// problem in one line; a day taken ends after it begins and within two days of it; a moment
// relative to now lies on the side of now its sign says.

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "HistoryTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t Now = 1'797'416'430'250;  // 2026-12-16T10:20:30.250Z
    for (const bool utc : {true, false}) {
        std::string problem;
        const auto time = kelvaro::journal::ParseSpanTime(text, utc, Now, &problem);
        if (!time) {
            FUZZ_CHECK(!problem.empty());
            FUZZ_CHECK(problem.find('\n') == std::string::npos);
            continue;
        }
        if (time->dayEndMs) {
            FUZZ_CHECK(*time->dayEndMs > time->ms);
            FUZZ_CHECK(*time->dayEndMs - time->ms <= 2 * 86'400'000LL);
        }
        if (!text.empty() && text.front() == '-') FUZZ_CHECK(time->ms <= Now);
        if (!text.empty() && text.front() == '+') FUZZ_CHECK(time->ms >= Now);
    }
    return 0;
}
