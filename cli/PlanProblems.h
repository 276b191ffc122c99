#pragma once

// A plan's problems as apply prints them: one line each, "PATH:LINE: TEXT", cleaned for the
// terminal; after the first few, one line counts the rest, so that a plan of half a million bad
// rows says what is wrong in a screenful instead of megabytes.

#include <cstddef>
#include <string>
#include <vector>

#include "Plan.h"

namespace kelvaro::cli {

constexpr std::size_t ShownPlanProblems = 20;

std::string PlanProblemLines(const std::string& path, const std::vector<PlanProblem>& problems,
                             std::size_t shown = ShownPlanProblems);

}  // namespace kelvaro::cli
