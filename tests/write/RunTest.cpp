// The run every face carries its writes through, on the fake platform: the question, the wait
// for devices that power up (ended by time, by count or by a stop), and write protection
// refused before anything is sent unless forced.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "Run.h"

namespace kelvaro::write {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

// Each search listens this long, so a queued reply's delay decides which search hears it.
constexpr int ListenMs = 1000;
const Ipv4Address Mask{255, 255, 255, 0};

MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }
Ipv4Address Address(std::uint8_t last) { return {198, 18, 0, last}; }

// Every reply reports the WriteProtection capability, so savedFlags alone decides whether a device
// is protected. Its saved address is .macLast.
Bytes Founded(std::uint8_t macLast, std::uint8_t savedFlags = 0) {
    return testing::Founded()
        .Mac(Mac(macLast))
        .Capabilities(capability::WriteProtection)
        .SavedFlags(savedFlags)
        .SavedIp(FormatAddress(Address(macLast)))
        .SavedMask(FormatAddress(Mask))
        .Datagram();
}

// A row asking for .100 plus the MAC's last byte (device 2 asks for .102) with the /24 mask.
WriteRequest Row(std::uint8_t macLast) {
    WriteRequest row;
    row.mac = Mac(macLast);
    row.ip = Address(static_cast<std::uint8_t>(100 + macLast));
    row.mask = Mask;
    return row;
}

// What the face was shown and asked, and its answers.
class RecordingView : public RunView {
public:
    // Ask returns this. False declines the question and the run ends Declined.
    bool answer = true;
    int stopAfterSettled = -1;  // StopRequested turns true once this many rows have settled

    // Each call is counted: the test expects exactly one question, or none when the run ends
    // Stopped.
    bool Ask(const Planned&, bool) override {
        ++asked;
        return answer;
    }
    // Settled rows are recorded by request index and status. The test expects one call per result.
    void Settled(std::size_t id, const WriteResult& result, bool) override {
        settled.emplace_back(id, result.status);
    }
    // Only the warning codes are kept, so the test can check for WritingProtected.
    void Warn(const RunWarning& warning) override { warnings.push_back(warning.code); }
    bool StopRequested() override {
        // At -1 this never stops. At 0 it stops before any row has settled, which the cases use to
        // stop during the first search.
        return stopAfterSettled >= 0 && static_cast<int>(settled.size()) >= stopAfterSettled;
    }
    // Waits are counted but no case checks them.
    void Waiting(std::size_t, std::size_t, std::int64_t) override { ++waits; }
    void StillWaiting(const std::vector<std::pair<std::size_t, MacAddress>>& rows, bool) override {
        // Records the request index of each row still waiting when the wait ends. It must match
        // outcome.stillWaiting.
        for (const auto& row : rows) waitingAtEnd.push_back(row.first);
    }

    int asked = 0;
    int waits = 0;
    std::vector<std::pair<std::size_t, WriteStatus>> settled;
    std::vector<WarningCode> warnings;
    std::vector<std::size_t> waitingAtEnd;
};

struct RunCase {
    const char* name;
    // The devices that answer each search, by the last byte of their MAC address; flags of the
    // first device's saved flags.
    std::vector<std::vector<std::uint8_t>> searches;
    // Applied to whichever queued device matches rows.front(). Every other reply carries no saved
    // flags.
    std::uint8_t flags;
    // The devices to write, by the last byte of their MAC, in request order.
    std::vector<std::uint8_t> rows;
    // No value means the run does not wait past the first search.
    std::optional<int> waitMs;
    // The number of written devices that ends the wait. No value means no count.
    std::optional<std::size_t> count;
    bool force;
    bool answer;
    int stopAfterSettled;
    // Expected:
    RunEnd end;
    std::vector<WriteStatus> statuses;
    std::size_t configsSent;
    // Request indices of the rows still waiting at the end.
    std::vector<std::size_t> stillWaiting;
    bool countReached;
    bool warnedProtected;
};

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, EndsAsTheQuestionTheWaitAndTheDevicesDecide) {
    const RunCase& c = GetParam();
    FakePlatform fake;
    fake.interfaces = {{FakePlatform::Ethernet("lab0", 3, {198, 18, 0, 1})}};
    // Each search listens ListenMs: a reply 10 ms into the next listen arrives in that search.
    std::int64_t gap = 0;
    for (const auto& search : c.searches) {
        for (std::size_t k = 0; k < search.size(); ++k) {
            // Only the device matching the first row carries the case's saved flags.
            const std::uint8_t flags = search[k] == c.rows.front() ? c.flags : 0;
            // Only the first reply of a search takes the gap. The rest of that search follow with
            // no delay, so they fall in the same listen.
            fake.QueueDatagram(Founded(search[k], flags), k == 0 ? gap + 10 : 0,
                               {Address(search[k]), 5002}, 3);
            // gap restarts after each queued reply.
            gap = 0;
        }
        gap += ListenMs;
    }
    std::vector<WriteRequest> rows;
    for (std::uint8_t r : c.rows) rows.push_back(Row(r));
    FixedRows request(rows, fake.platform);
    RunSettings settings;
    settings.command = "apply";
    settings.listenMs = ListenMs;
    settings.verify = false;
    settings.journal = false;
    settings.force = c.force;
    // settings.wait is set only when the case gives a wait. Otherwise it keeps its default.
    if (c.waitMs) settings.wait = std::chrono::milliseconds(*c.waitMs);
    settings.count = c.count;
    RecordingView view;
    view.answer = c.answer;
    view.stopAfterSettled = c.stopAfterSettled;

    const RunOutcome outcome = write::Run(fake.platform, settings, request, view);

    EXPECT_EQ(outcome.end, c.end);
    std::vector<WriteStatus> statuses;
    for (const WriteResult& r : outcome.results) statuses.push_back(r.status);
    EXPECT_EQ(statuses, c.statuses);
    std::size_t configs = 0;
    for (const auto& s : fake.sent)
        configs += std::equal(ConfigHeader.begin(), ConfigHeader.end(), s.bytes.begin());
    EXPECT_EQ(configs, c.configsSent);
    EXPECT_EQ(outcome.stillWaiting, c.stillWaiting);
    EXPECT_EQ(view.waitingAtEnd, c.stillWaiting);
    EXPECT_EQ(outcome.countReached, c.countReached);
    // The face heard of each result once, whatever ended the run.
    EXPECT_EQ(view.settled.size(), c.statuses.size());
    EXPECT_EQ(
        std::count(view.warnings.begin(), view.warnings.end(), WarningCode::WritingProtected) > 0,
        c.warnedProtected);
    // A run that ends Stopped never reaches the question, while every other end asks it once.
    EXPECT_EQ(view.asked, c.end == RunEnd::Stopped ? 0 : 1);
}

// Shorthands for the expected statuses and the protected flag.
constexpr std::uint8_t Protected = flag::WriteProtected;
const auto W = WriteStatus::Written;
const auto NF = WriteStatus::NotFound;

// When the question is declined, the run ends Declined with no results and nothing sent. With a 10
// s wait, device 2, first answering in the second search, is still written. A 1500 ms wait ends
// first, so device 2's row stays NotFound and still waiting. Count 1 ends the wait once device 1
// is written. A stop after one settled row still ends Done, while a stop at zero ends Stopped. A
// protected device 1 is refused unless forced, and forcing sends both writes with a warning.
INSTANTIATE_TEST_SUITE_P(Runs, RunTest,
                         ::testing::Values(RunCase{"BothAnswerAndAreWritten",
                                                   {{1, 2}},
                                                   0,
                                                   {1, 2},
                                                   {},
                                                   {},
                                                   false,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {W, W},
                                                   2,
                                                   {},
                                                   false,
                                                   false},
                                           RunCase{"QuestionDeclinedSendsNothing",
                                                   {{1, 2}},
                                                   0,
                                                   {1, 2},
                                                   {},
                                                   {},
                                                   false,
                                                   false,
                                                   -1,
                                                   RunEnd::Declined,
                                                   {},
                                                   0,
                                                   {},
                                                   false,
                                                   false},
                                           RunCase{"WaitTakesTheLateDeviceFromTheNextSearch",
                                                   {{1}, {2}},
                                                   0,
                                                   {1, 2},
                                                   10'000,
                                                   {},
                                                   false,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {W, W},
                                                   2,
                                                   {},
                                                   false,
                                                   false},
                                           RunCase{"WaitEndedByTimeLeavesTheAbsentRowNotFound",
                                                   {{1}},
                                                   0,
                                                   {1, 2},
                                                   1500,
                                                   {},
                                                   false,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {W, NF},
                                                   1,
                                                   {1},
                                                   false,
                                                   false},
                                           RunCase{"WaitEndedByCountOnceEnoughAreDone",
                                                   {{1}, {}, {2}},
                                                   0,
                                                   {1, 2, 3},
                                                   60'000,
                                                   1,
                                                   false,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {W, NF, NF},
                                                   1,
                                                   {1, 2},
                                                   true,
                                                   false},
                                           RunCase{"WaitEndedByStopKeepsWhatWasDone",
                                                   {{1}, {}, {2}},
                                                   0,
                                                   {1, 2},
                                                   60'000,
                                                   {},
                                                   false,
                                                   true,
                                                   1,
                                                   RunEnd::Done,
                                                   {W, NF},
                                                   1,
                                                   {1},
                                                   false,
                                                   false},
                                           RunCase{"StopDuringTheFirstSearchSendsNothing",
                                                   {{1}},
                                                   0,
                                                   {1},
                                                   {},
                                                   {},
                                                   false,
                                                   true,
                                                   0,
                                                   RunEnd::Stopped,
                                                   {},
                                                   0,
                                                   {},
                                                   false,
                                                   false},
                                           RunCase{"WriteProtectedRowRefusedBeforeAnythingIsSent",
                                                   {{1, 2}},
                                                   Protected,
                                                   {1, 2},
                                                   {},
                                                   {},
                                                   false,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {WriteStatus::WriteProtected, W},
                                                   1,
                                                   {},
                                                   false,
                                                   false},
                                           RunCase{"WriteProtectedRowForcedIsSentWithAWarning",
                                                   {{1, 2}},
                                                   Protected,
                                                   {1, 2},
                                                   {},
                                                   {},
                                                   true,
                                                   true,
                                                   -1,
                                                   RunEnd::Done,
                                                   {W, W},
                                                   2,
                                                   {},
                                                   false,
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::write
