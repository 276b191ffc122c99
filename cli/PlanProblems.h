#pragma once

// A plan's problems as apply prints them: one line each, "PATH:LINE: TEXT", cleaned for the
// terminal; after the first few, one line counts the rest, so that a plan of half a million bad
// rows says what is wrong in a screenful instead of megabytes.

#include <cstddef>
#include <string>
#include <vector>

#include "Plan.h"
#include "Record.h"

namespace kelvaro::cli {

constexpr std::size_t ShownPlanProblems = 20;

std::string PlanProblemLines(const std::string& path, const std::vector<PlanProblem>& problems,
                             std::size_t shown = ShownPlanProblems);

// Every problem as a record for JSON and JSON Lines, in line order: its shape, the plan's path
// ('-' for stdin), the line and the text.
std::vector<Record> PlanProblemRecords(const std::string& path,
                                       const std::vector<PlanProblem>& problems);

}  // namespace kelvaro::cli
