// Handing out a pool, on the fake platform: which devices an assignment takes, the order they
// take addresses in, the addresses passed over, and a pool that runs short.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "PoolAssignment.h"

namespace kelvaro::write {
namespace {

using testing::FakePlatform;

// Every address in these tests shares this /24 mask, so a pool's addresses differ only in the last
// byte and the test can compare rows by that byte alone.
const Ipv4Address Mask{255, 255, 255, 0};
// FactoryOnes selects devices found at this address. In the cases, such devices have both their
// current and after-reboot address at .200, while a device at .50 is left out.
const Ipv4Address Factory{198, 18, 0, 200};

// The first five bytes are fixed, so devices are told apart only by the last byte, which is what
// the expected rows record.
MacAddress Mac(std::uint8_t last) { return {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}; }
// Builds an address in the test subnet from its last byte.
Ipv4Address At(std::uint8_t last) { return {198, 18, 0, last}; }

// A found device: its MAC address's last byte, where it is now and after reboot, and its place
// in the order of arrival.
struct Device {
    std::uint8_t mac;
    std::uint8_t now;
    std::uint8_t afterReboot;
    // arrival is copied into DeviceRow::arrival. Under PoolOrder::Arrival, a lower value takes an
    // address first: in ByArrival, device 3 with arrival 0 gets .100 ahead of device 1.
    std::size_t arrival;
};

// Builds what a first search would return: one row per device, holding the builder's reply
// datagram, the sender at the device's current address on port 5002, and the given arrival.
SearchOutcome Found(const std::vector<Device>& devices) {
    SearchOutcome found;
    for (const Device& d : devices) {
        const auto bytes = testing::Founded()
                               .Mac(Mac(d.mac))
                               .CurrentIp(FormatAddress(At(d.now)))
                               .SavedIp(FormatAddress(At(d.afterReboot)))
                               .SavedMask(FormatAddress(Mask))
                               .Datagram();
        DeviceRow row;
        // The row carries the built reply bytes as the search would have received them.
        std::copy(bytes.begin(), bytes.end(), row.record.begin());
        row.sender = {At(d.now), 5002};
        row.arrival = d.arrival;
        found.rows.push_back(row);
    }
    // Rows leave sorted by MAC address, so the order of the case's list does not set the Mac
    // order. Only arrival keeps the order the case gives.
    SortByMac(found.rows);
    return found;
}

// The range runs from first to last with both ends included: Pool(100, 109) probes ten addresses
// and Pool(100, 100) has exactly one. The fourth value is .1 here, while the wide pool below
// leaves it unset.
AddressPool Pool(std::uint8_t first, std::uint8_t last) {
    return {At(first), At(last), Mask, Ipv4Address{198, 18, 0, 1}};
}

struct AssignCase {
    const char* name;
    AddressPool pool;
    PoolChoice choice;
    PoolOrder order;
    std::vector<Device> devices;
    // The assignment treats these as held and passes over them: .102 in HeldAddressesPassedOver is
    // never handed out.
    std::vector<std::uint8_t> machine;  // this machine's addresses
    // Expected, by the run's row: the MAC address's last byte, and the address it takes (0: no
    // address, the row is not written).
    std::vector<std::pair<std::uint8_t, std::uint8_t>> rows;
    // The expected status for each request row, by its index. A row with no planned result stays
    // NotFound.
    std::vector<WriteStatus> statuses;
};

class PoolAssignmentTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(PoolAssignmentTest, HandsOutTheNextFreeAddresses) {
    const AssignCase& c = GetParam();
    FakePlatform fake;
    std::vector<Ipv4Address> machine;
    for (std::uint8_t m : c.machine) machine.push_back(At(m));
    // machine is passed as whole addresses built from the case's last bytes.
    Assignment assignment(c.pool, c.choice, c.order, fake.platform, machine);
    PlanSettings settings;
    // With dryRun, the planned rows report WouldWrite and nothing is expected to be sent.
    settings.dryRun = true;
    // The empty third argument is the settled results of earlier searches, so this is a first
    // search. The later-search test below passes real ones.
    const Planned planned = assignment.Plan(Found(c.devices), settings, {}, nullptr);

    std::vector<std::pair<std::uint8_t, std::uint8_t>> rows;
    for (const WriteRequest& r : assignment.Requests())
        rows.emplace_back(r.mac[5], r.ip ? (*r.ip)[3] : 0);
    EXPECT_EQ(rows, c.rows);
    std::vector<WriteStatus> statuses(assignment.Requests().size(), WriteStatus::NotFound);
    // planned.ids maps the k-th planned result to its request index. Rows outside ids keep the
    // NotFound default.
    for (std::size_t k = 0; k < planned.ids.size(); ++k)
        statuses[planned.ids[k]] = planned.probed.plan.results[k].status;
    EXPECT_EQ(statuses, c.statuses);
    // Plans are expected open exactly when the choice names no MAC addresses (the factory and
    // everyone choices), and not open for a named list.
    EXPECT_EQ(planned.open, c.choice.macs.empty());
}

const auto WW = WriteStatus::WouldWrite;

// A choice by the factory address alone, naming no MACs, with the third value false.
PoolChoice FactoryOnes() { return {Factory, {}, false}; }
// A choice of exactly the listed MAC addresses, with no address to match.
PoolChoice Named(std::vector<std::uint8_t> lasts) {
    PoolChoice choice;
    for (std::uint8_t l : lasts) choice.macs.push_back(Mac(l));
    return choice;
}
// No address and no MACs with the third value true: every found device is chosen, as
// HeldAddressesPassedOver shows.
PoolChoice Everyone() { return {std::nullopt, {}, true}; }

INSTANTIATE_TEST_SUITE_P(
    Choices, PoolAssignmentTest,
    ::testing::Values(
        AssignCase{"FactoryDevicesOnlyByMac",
                   Pool(100, 109),
                   FactoryOnes(),
                   PoolOrder::Mac,
                   {{3, 200, 200, 0}, {1, 200, 200, 1}, {2, 50, 50, 2}},
                   {},
                   {{1, 100}, {3, 101}},
                   {WW, WW}},
        AssignCase{"ByArrival",
                   Pool(100, 109),
                   FactoryOnes(),
                   PoolOrder::Arrival,
                   {{3, 200, 200, 0}, {1, 200, 200, 1}},
                   {},
                   {{3, 100}, {1, 101}},
                   {WW, WW}},
        AssignCase{"HeldAddressesPassedOver",
                   Pool(100, 109),
                   Everyone(),
                   PoolOrder::Mac,
                   {{1, 100, 100, 0}, {2, 50, 101, 1}, {3, 200, 200, 2}},
                   {102},
                   // Device 1 keeps .100 (it holds it), device 2's after-reboot .101 is held.
                   {{1, 103}, {2, 104}, {3, 105}},
                   {WW, WW, WW}},
        AssignCase{"NamedDeviceThatDoesNotAnswerStaysARow",
                   Pool(100, 109),
                   Named({2, 9}),
                   PoolOrder::Mac,
                   {{2, 200, 200, 0}, {3, 200, 200, 1}},
                   {},
                   {{2, 100}, {9, 0}},
                   {WW, WriteStatus::NotFound}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three factory devices against a two-address pool. Without dryRun or settled results, Plan throws
// PoolShortage, whose text gives the free count 2, the device count 3, and the shortfall 1.
TEST(PoolAssignment, AFirstSearchThePoolCannotServeRaisesItsShortage) {
    FakePlatform fake;
    Assignment assignment(Pool(100, 101), FactoryOnes(), PoolOrder::Mac, fake.platform, {});
    try {
        assignment.Plan(Found({{1, 200, 200, 0}, {2, 200, 200, 1}, {3, 200, 200, 2}}), {}, {},
                        nullptr);
        FAIL() << "no shortage raised";
    } catch (const PoolShortage& shortage) {
        EXPECT_EQ(std::string(shortage.what()),
                  "pool 198.18.0.100-198.18.0.101 has 2 free addresses for 3 devices: 1 short");
    }
    // After the throw, the assignment keeps no requests.
    EXPECT_TRUE(assignment.Requests().empty());
}

TEST(PoolAssignment, ALaterSearchThePoolCannotServeRefusesTheRowsLeft) {
    FakePlatform fake;
    // A pool of the single address .100, which the first search hands to device 1.
    Assignment assignment(Pool(100, 100), FactoryOnes(), PoolOrder::Mac, fake.platform, {});
    PlanSettings settings;
    settings.dryRun = true;
    const Planned first = assignment.Plan(Found({{1, 200, 200, 0}}), settings, {}, nullptr);
    ASSERT_EQ(first.ids.size(), 1u);
    // Device 1's first result is passed back as settled, as if its write had already ended.
    Settled settled = {first.probed.plan.results[0]};
    const Planned later =
        assignment.Plan(Found({{1, 200, 100, 0}, {2, 200, 200, 1}}), settings, settled, nullptr);
    // Only request 1, device 2's row, is planned, because device 1's row is settled.
    ASSERT_EQ(later.ids, std::vector<std::size_t>{1});
    EXPECT_EQ(later.probed.plan.results[0].status, WriteStatus::Refused);
    EXPECT_EQ(later.probed.plan.results[0].text,
              "pool 198.18.0.100-198.18.0.100 has no free address left");
    // A refused row yields no steps, so nothing would be sent for it.
    EXPECT_TRUE(later.probed.plan.steps.empty());
}

// The addresses probed while the first search listens: what the choice can need, with a margin,
// never more than the pool or the cap.
TEST(PoolAssignment, ProbesAheadWhatTheChoiceCanNeed) {
    struct Case {
        AddressPool pool;
        PoolChoice choice;
        std::size_t expected;
    };
    // A /16 pool running .0.1 to .255.254, far larger than any choice here could need, so only the
    // cap limits it.
    const AddressPool wide{{198, 18, 0, 1}, {198, 18, 255, 254}, {255, 255, 0, 0}, std::nullopt};
    // Factory choice with a ten-address pool gives all 10. Two named devices give 18 when the pool
    // has 100 addresses, but only 6 when the pool holds 6. Everyone in the wide pool stops at
    // MaxProbedAhead.
    for (const Case& c :
         {Case{Pool(100, 109), FactoryOnes(), 10}, Case{Pool(100, 199), Named({1, 2}), 18},
          Case{Pool(100, 105), Named({1, 2}), 6}, Case{wide, Everyone(), MaxProbedAhead}}) {
        FakePlatform fake;
        const Assignment assignment(c.pool, c.choice, PoolOrder::Mac, fake.platform, {});
        const std::vector<WriteRequest> ahead = assignment.ProbedAhead();
        ASSERT_EQ(ahead.size(), c.expected) << FormatPool(c.pool);
        // Probing starts at the pool's first address and rises by one in the last byte, with no
        // address skipped.
        EXPECT_EQ(ahead.front().ip, c.pool.first);
        for (std::size_t k = 1; k < ahead.size(); ++k)
            EXPECT_EQ((*ahead[k].ip)[3], static_cast<std::uint8_t>((*ahead[k - 1].ip)[3] + 1));
    }
}

}  // namespace
}  // namespace kelvaro::write
