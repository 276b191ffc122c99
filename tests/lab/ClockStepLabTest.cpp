// A step of the calendar clock during a search, as NTP makes one: the search still listens one
// second from its send and lists every device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "LabDevice.h"
#include "LabRecords.h"
#include "SocketLibraryUse.h"
#include "SteppedRealtimeClock.h"

namespace kelvaro::lab {
namespace {

using ::testing::ElementsAre;

struct StepCase {
    const char* name;
    std::int64_t stepMs;
};

class ClockStepLab : public ::testing::TestWithParam<StepCase> {
protected:
    void TearDown() override { StepRealtimeClock(0); }
};

TEST_P(ClockStepLab, SearchListensOneSecondAndListsEveryDevice) {
    REQUIRE_LAB();
    DeviceDescription early{.mac = "00:1A:2B:3C:4D:01", .major = 1, .minor = 1, .tail = {0x01}};
    DeviceDescription late = early;
    late.mac = "00:1A:2B:3C:4D:02";
    DeviceDescription later = early;
    later.mac = "00:1A:2B:3C:4D:03";
    LabDevice first(1, WithDelay(early, "0"));
    LabDevice second(2, WithDelay(late, "400"));
    LabDevice third(3, WithDelay(later, "700"));

    // The step falls between the first reply and the later ones.
    DeviceTableSlots table{};
    std::vector<std::string> captions;
    SocketLibraryUse use(SystemPlatform().sockets);
    const auto start = std::chrono::steady_clock::now();
    CollectDevices(SystemPlatform(), table, [&](int slot) {
        if (slot == 0) StepRealtimeClock(GetParam().stepMs);
        captions.push_back(FormatDeviceCaption(table[slot]));
    });
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_THAT(captions,
                ElementsAre("00-1A-2B-3C-4D-01     v 1. 1", "00-1A-2B-3C-4D-02     v 1. 1",
                            "00-1A-2B-3C-4D-03     v 1. 1"));
    // One second of listening, and the set-up around it; nowhere near the 30 s of the step. The
    // search's clock counts whole milliseconds, so its second may end up to 1 ms short.
    EXPECT_GE(took, std::chrono::milliseconds(999));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockStepLab,
                         ::testing::Values(StepCase{"Back30s", -30'000},
                                           StepCase{"Forward30s", 30'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro::lab
