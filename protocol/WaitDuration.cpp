/*
 * Parses a wait such as "10m" into seconds: leading digits, then exactly one of s, m or h. Text
 * that breaks a rule is refused, with a one-line reason given through Refuse.
 */
#include "WaitDuration.h"

#include <cstdint>

namespace kelvaro {
namespace {

constexpr const char* Examples = "give s, m or h, e.g. 90s, 10m, 2h";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fills `problem` only when the caller gave one, and always returns nullopt, so each refusal is a
// single return statement.
std::optional<std::chrono::seconds> Refuse(std::string* problem, const std::string& why) {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> ParseWaitDuration(std::string_view text, std::string* problem) {
    const std::string quoted = "wait '" + std::string(text) + "'";
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits])) ++digits;
    // A sign, a space or a unit first all leave no digits.
    if (digits == 0)
        return Refuse(problem, quoted + " is not a whole number and a unit: " + Examples);
    const std::string_view unit = text.substr(digits);
    if (unit.empty()) return Refuse(problem, quoted + " has no unit: " + Examples);

    std::int64_t perUnit = 0;
    if (unit == "s")
        perUnit = 1;
    else if (unit == "m")
        perUnit = 60;
    else if (unit == "h")
        perUnit = 3600;
    else
        return Refuse(problem, quoted + " has no unit of s, m or h: " + Examples);

    // Past 24 hours the exact number no longer matters, so the digits stop counting there.
    const std::int64_t longest = std::chrono::seconds(LongestWait).count();
    std::int64_t number = 0;
    // Stops reading digits once the number is past 86400, so a long digit string cannot overflow.
    for (std::size_t i = 0; i < digits && number <= longest; ++i)
        number = number * 10 + (text[i] - '0');
    // "90m" gives 5400 s, and "25h" gives 90000, which is refused below; a number already past
    // 86400 is kept as it is, still over the limit.
    const std::int64_t seconds = number > longest ? number : number * perUnit;
    if (seconds > longest) return Refuse(problem, quoted + " is over 24 hours");
    if (seconds == 0) return Refuse(problem, quoted + " is no time at all: " + Examples);
    return std::chrono::seconds(seconds);
}

}  // namespace kelvaro
