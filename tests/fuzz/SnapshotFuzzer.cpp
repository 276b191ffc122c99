// The snapshot reader, over arbitrary bytes. Reading must end without a crash; a refusal names a
// line of the text (or the one after its last); a snapshot it accepts, written again, reads back
// as the same snapshot, and a plan reader takes that text without a problem of its layout.

#include <algorithm>
#include <string>

#include "FuzzInput.h"
#include "Plan.h"
#include "Snapshot.h"

using namespace kelvaro;
using namespace kelvaro::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SnapshotError error;
    const auto snapshot = ReadSnapshot(text, &error);
    if (!snapshot) {
        const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        FUZZ_CHECK(error.line >= 1 && error.line <= lines + 2);
        FUZZ_CHECK(!error.text.empty());
        return 0;
    }
    const std::string written = WriteSnapshot(*snapshot);
    FUZZ_CHECK(LooksLikeSnapshot(written));
    const auto again = ReadSnapshot(written);
    FUZZ_CHECK(again && *again == *snapshot);
    FUZZ_CHECK(WriteSnapshot(*again) == written);
    // As a plan: every device is a row, unless a rule or a shared address refuses it.
    const Plan plan = ReadPlan(written, true);
    FUZZ_CHECK(plan.rows.size() + plan.problems.size() >= snapshot->devices.size());
    return 0;
}
