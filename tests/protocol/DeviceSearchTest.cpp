#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DeviceSearch.h"
#include "Exception.h"
#include "FakePlatform.h"
#include "FoundedBuilder.h"
#include "SocketLibraryUse.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;
using Bytes = std::vector<std::uint8_t>;

// Device 00:1A:2B:3C:4D:<macLast>, version 3.7, each byte from 32 on holding its own offset.
Bytes Founded(std::uint8_t macLast, std::size_t size = DatagramSize) {
    Bytes rest;
    for (std::size_t i = 32; i < DatagramSize; ++i) rest.push_back(static_cast<std::uint8_t>(i));
    return testing::Founded()
        .Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, macLast})
        .Firmware(3, 7)
        .Bytes(32, rest)
        .Size(size, 0x5A)
        .Datagram();
}

class DeviceSearchTest : public ::testing::Test {
protected:
    // Runs a search the way the window does: one library use around the exchange.
    int Search() {
        SocketLibraryUse use(fake);
        return CollectDevices(fake.platform, table, [this](int slot) { reported.push_back(slot); });
    }
    bool SlotHolds(int slot, const Bytes& reply) const {
        return std::equal(table[slot].begin(), table[slot].end(), reply.begin());
    }

    FakePlatform fake;
    DeviceTableSlots table{};
    std::vector<int> reported;
};

TEST_F(DeviceSearchTest, NoDeviceMeansOneReceiveThatWaitsOutTheWholeSecond) {
    const std::int64_t start = fake.nowMs;
    EXPECT_EQ(Search(), 0);
    EXPECT_EQ(fake.nowMs - start, 1000);
    EXPECT_TRUE(reported.empty());
    const std::vector<std::string> expected{
        "Startup", "Socket 7", "Bind 7 0.0.0.0:5002", "SetOption 7 Broadcast 1",
        "SetOption 7 ReceiveTimeoutMs 1000", "SetOption 7 SendTimeoutMs 1000",
        "SetOption 7 ReceiveBufferBytes 8388608", "AttachPrefixFilter 7 24", "ListInterfaces",
        "SendTo 7 255.255.255.255:5002 128", "Time",
        // The listen starts from the time left: a
        // started search may be finished later.
        "Time", "ReceiveFrom 7", "Time",
        // At the deadline, what is still queued, without waiting: nothing.
        "ReceiveFrom 7", "Close 7", "Cleanup"};
    EXPECT_EQ(fake.calls, expected);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, Bytes(SearchRequest.begin(), SearchRequest.end()));
}

TEST_F(DeviceSearchTest, RepliesAreStoredInArrivalOrderUntilASecondAfterTheSend) {
    fake.QueueDatagram(Founded(0x03));
    fake.QueueDatagram(Founded(0x01), 100);
    fake.QueueDatagram(Founded(0x03));       // the same device again: a second entry
    fake.QueueDatagram(Founded(0x02), 899);  // 999 ms after the send: still inside
    fake.QueueDatagram(Founded(0x04), 2);    // 1001 ms after the send: too late

    EXPECT_EQ(Search(), 4);
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(SlotHolds(0, Founded(0x03)));
    EXPECT_TRUE(SlotHolds(1, Founded(0x01)));
    EXPECT_TRUE(SlotHolds(2, Founded(0x03)));
    EXPECT_TRUE(SlotHolds(3, Founded(0x02)));
    EXPECT_EQ(fake.receives.size(), 1u);
    // Each receive waits at most what is left of the second, so the search ends on time; the last
    // one takes what is queued at the deadline without waiting.
    EXPECT_EQ(fake.receiveWaits, (std::vector<std::int32_t>{1000, 1000, 900, 900, 1, 0}));
}

// The search once ended when the calendar second changed, so one started at x.95 s kept only
// the first reply after x+1.0 s. The clock's position inside its second no longer matters.
TEST_F(DeviceSearchTest, SearchStartedLateInASecondListsRepliesArrivingAfterIt) {
    for (const std::int64_t startMs : {std::int64_t{1'700'000'000'950}, std::int64_t{999}}) {
        FakePlatform late;
        late.nowMs = startMs;
        late.QueueDatagram(Founded(0x01), 0);
        late.QueueDatagram(Founded(0x02), 150);
        late.QueueDatagram(Founded(0x03), 150);  // 300 ms after the send
        SocketLibraryUse use(late);
        DeviceTableSlots slots{};
        EXPECT_EQ(CollectDevices(late.platform, slots, [](int) {}), 3) << startMs;
        EXPECT_EQ(late.nowMs - startMs, 1000) << startMs;
    }
}

TEST_F(DeviceSearchTest, DatagramsThatAreNoFoundedReplyArePassedOver) {
    Bytes badGuard = Founded(0x09);
    badGuard[23] = 1;
    fake.QueueDatagram(Bytes(SearchRequest.begin(), SearchRequest.end()));
    fake.QueueDatagram(badGuard);
    fake.QueueDatagram(Founded(0x09, 23));
    fake.QueueDatagram(Bytes{});
    fake.QueueFailure();  // a failed receive inside the second: the loop goes on
    fake.QueueDatagram(Founded(0x05), 500);

    EXPECT_EQ(Search(), 1);
    EXPECT_TRUE(SlotHolds(0, Founded(0x05)));
}

TEST_F(DeviceSearchTest, OnlyAsManyRepliesAsSlotsAreKept) {
    for (int i = 0; i < 130; ++i) fake.QueueDatagram(Founded(static_cast<std::uint8_t>(i)));

    EXPECT_EQ(Search(), 128);
    EXPECT_EQ(reported.size(), 128u);
    EXPECT_TRUE(SlotHolds(127, Founded(127)));
    EXPECT_TRUE(fake.receives.empty());  // the surplus was read and ignored
}

TEST_F(DeviceSearchTest, DatagramLargerThanTheReceiveBufferIsDropped) {
    fake.QueueDatagram(Founded(0x01, SearchReceiveBufferSize + 1));
    fake.QueueDatagram(Founded(0x02, SearchReceiveBufferSize));

    EXPECT_EQ(Search(), 1);
    EXPECT_TRUE(SlotHolds(0, Founded(0x02)));  // its first 128 bytes
}

// A long reply is handed on with its whole length; of its bytes the first 128 are what it
// carries, and they are there.
TEST_F(DeviceSearchTest, LongReplyKeepsItsLengthAndItsFirstBytes) {
    for (const std::size_t size : {std::size_t{129}, std::size_t{3000}, SearchReceiveBufferSize}) {
        FakePlatform own;
        own.QueueDatagram(Founded(0x07, size));
        SocketLibraryUse use(own);
        std::vector<std::size_t> sizes;
        SearchDevices(own.platform, {}, [&](const FoundedReply& reply) {
            sizes.push_back(reply.size);
            EXPECT_TRUE(std::equal(reply.data, reply.data + DatagramSize, Founded(0x07).begin()))
                << size;
        });
        EXPECT_EQ(sizes, std::vector<std::size_t>{size});
    }
}

// The filter that drops junk in the system is asked for once, before the request goes out; where
// it cannot be had, the search finds the same.
TEST_F(DeviceSearchTest, JunkFilterIsAskedForBeforeTheSendAndIsNotNeeded) {
    for (const bool filterFails : {false, true}) {
        FakePlatform own;
        own.filterFails = filterFails;
        own.QueueDatagram(Bytes(DatagramSize, 0x41));
        own.QueueDatagram(Founded(0x01));
        SocketLibraryUse use(own);
        DeviceTableSlots slots{};
        EXPECT_EQ(CollectDevices(own.platform, slots, [](int) {}), 1) << filterFails;
        const auto filter =
            std::find(own.calls.begin(), own.calls.end(), "AttachPrefixFilter 7 24");
        const auto send =
            std::find_if(own.calls.begin(), own.calls.end(),
                         [](const std::string& c) { return c.rfind("SendTo", 0) == 0; });
        EXPECT_LT(filter, send) << filterFails;
    }
}

TEST_F(DeviceSearchTest, ShortReplyDoesNotInheritAnEarlierSearchsBytes) {
    fake.QueueDatagram(Founded(0x01));
    fake.QueueDatagram(Founded(0x02));
    ASSERT_EQ(Search(), 2);

    fake.QueueDatagram(Founded(0xEE, 24));  // header only: no version, no MAC
    ASSERT_EQ(Search(), 1);

    const Bytes expected = testing::Founded().Datagram();
    EXPECT_TRUE(SlotHolds(0, expected));
    EXPECT_EQ(FormatDeviceCaption(table[0]), "00-00-00-00-00-00     v 0. 0");
    // Slots past the new result keep the older reply; no list item reaches them.
    EXPECT_TRUE(SlotHolds(1, Founded(0x02)));
}

TEST_F(DeviceSearchTest, WithoutASocketTheSearchEndsAtOnceHavingFoundNothing) {
    fake.socketFails = true;
    fake.QueueDatagram(Founded(0x01));
    const std::int64_t start = fake.nowMs;

    EXPECT_EQ(Search(), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"Startup", "Socket failed", "Cleanup"}));
    EXPECT_EQ(fake.nowMs, start);
}

TEST_F(DeviceSearchTest, PortThatCannotBeBoundIsReportedAndNothingIsSent) {
    fake.bindFails = true;
    try {
        Search();
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "UDP port 5002 is in use.");
    }
    EXPECT_TRUE(fake.sent.empty());
    EXPECT_EQ(fake.ReceiveCalls(), 0);
    EXPECT_EQ(fake.openSockets, 0);
    EXPECT_EQ(fake.cleanups, 1);
}

// The caller came late to read (a loaded machine, a form slow to build): what arrived within the
// listen is still queued at the deadline and is found; what arrives after that is not waited for.
// A search stopped, or complete, before its deadline reads nothing more.
struct LateReadRow {
    const char* name;
    std::int64_t lateMs;  // how long after the send Finish is called
    bool stop;            // stop requested
    int found;
};

void PrintTo(const LateReadRow& row, std::ostream* out) { *out << row.name; }

class LateReadTest : public ::testing::TestWithParam<LateReadRow> {};

TEST_P(LateReadTest, RepliesQueuedAtTheDeadlineAreRead) {
    const LateReadRow& row = GetParam();
    FakePlatform fake;
    SocketLibraryUse use(fake);
    SearchSettings settings;
    if (row.stop) settings.stopRequested = [] { return true; };
    StartedSearch search(fake.platform, settings);
    const std::int64_t sentAt = fake.nowMs;
    fake.nowMs += row.lateMs;
    for (std::uint8_t last = 1; last <= 3; ++last) fake.QueueDatagram(Founded(last));
    fake.QueueDatagram(Founded(0x09), 1);  // arrives once the queue has been read: too late
    std::vector<std::uint8_t> found;
    const SearchRun run =
        search.Finish([&](const FoundedReply& reply) { found.push_back(reply.data[31]); });
    EXPECT_EQ(static_cast<int>(found.size()), row.found);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], i + 1) << i;
    EXPECT_EQ(run.stopped, row.stop);
    // No wait beyond the deadline: the late read takes no time of its own.
    EXPECT_EQ(fake.nowMs, row.stop ? sentAt + row.lateMs
                                   : std::max(sentAt + row.lateMs, sentAt + SearchListenMs));
}

INSTANTIATE_TEST_SUITE_P(DeviceSearch, LateReadTest,
                         ::testing::Values(LateReadRow{"AtTheDeadline", 1000, false, 3},
                                           LateReadRow{"LongAfterTheDeadline", 5000, false, 3},
                                           LateReadRow{"Stopped", 0, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
