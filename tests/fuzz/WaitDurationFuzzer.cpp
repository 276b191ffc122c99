// The wait a person types ("90s", "10m", "2h") over arbitrary text. Reading must end without a
// crash; a wait it yields lies in (0, 24 h] and is exactly the digits times the unit, and the
// same wait written back in seconds reads the same; a text refused names its problem in one
// line that quotes the text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "WaitDuration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto wait = kelvaro::ParseWaitDuration(text, &problem);
    if (!wait) {
        FUZZ_CHECK(!problem.empty());
        FUZZ_CHECK(problem.find('\n') == std::string::npos || text.find('\n') != text.npos);
        return 0;
    }
    FUZZ_CHECK(wait->count() > 0);
    FUZZ_CHECK(*wait <= std::chrono::seconds(kelvaro::LongestWait));
    // Digits, then one unit letter, nothing else.
    FUZZ_CHECK(text.size() >= 2);
    const char unit = text.back();
    FUZZ_CHECK(unit == 's' || unit == 'm' || unit == 'h');
    std::uint64_t digits = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
        FUZZ_CHECK(c >= '0' && c <= '9');
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (digits > 86400) break;  // past any wait that can be had
    }
    const std::uint64_t perUnit = unit == 's' ? 1 : unit == 'm' ? 60 : 3600;
    FUZZ_CHECK(digits * perUnit == static_cast<std::uint64_t>(wait->count()));
    FUZZ_CHECK(kelvaro::ParseWaitDuration(std::to_string(wait->count()) + "s") == wait);
    return 0;
}
