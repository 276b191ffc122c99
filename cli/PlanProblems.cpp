/*
 * Turns a plan's problems into the two forms apply reports. The first form is terminal text that
 * is capped at a count and passed through ForTerminal. The second is one record per problem for
 * the structured formats, with no cap and the problem text left as given.
 */
#include "PlanProblems.h"

#include "Output.h"

namespace kelvaro::cli {

std::string PlanProblemLines(const std::string& path, const std::vector<PlanProblem>& problems,
                             std::size_t shown) {
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < shown; ++i)
        text += path + ":" + std::to_string(problems[i].line) + ": " +
                ForTerminal(problems[i].text) + "\n";
    // With 25 problems and shown 20, the loop prints indexes 0 to 19 and this adds "and 5 more
    // problems (from line L on)", where L is problems[20].line; shown is below size here, so that
    // index exists.
    if (problems.size() > shown) {
        const std::size_t rest = problems.size() - shown;
        text += path + ": and " + std::to_string(rest) + " more problem" + (rest == 1 ? "" : "s") +
                " (from line " + std::to_string(problems[shown].line) + " on)\n";
    }
    return text;
}

std::vector<Record> PlanProblemRecords(const std::string& path,
                                       const std::vector<PlanProblem>& problems) {
    std::vector<Record> records;
    records.reserve(problems.size());
    for (const PlanProblem& problem : problems)
        records.push_back({{"schema", std::string(shape::PlanProblem)},
                           {"path", path},
                           {"line", static_cast<long long>(problem.line)},
                           {"problem", problem.text}});
    return records;
}

}  // namespace kelvaro::cli
