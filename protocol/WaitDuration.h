#pragma once

// How long a run keeps searching for devices that have not answered yet: a whole number and one
// unit, as a person types it on a site.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro {

constexpr std::chrono::hours LongestWait{24};

// "90s", "10m", "2h": digits, then s (seconds), m (minutes) or h (hours), nothing else; more
// than zero and at most 24 hours. nullopt, with one line in `problem` (when given), otherwise:
// "wait '10' has no unit: give s, m or h, e.g. 90s, 10m, 2h".
std::optional<std::chrono::seconds> ParseWaitDuration(std::string_view text,
                                                      std::string* problem = nullptr);

}  // namespace kelvaro
