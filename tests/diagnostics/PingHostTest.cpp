/*
 * Tests PingHost against the fake echo library and fake platform, which log into one shared list,
 * so each test checks the order of calls as well as the one line PingHost writes. Early-exit cases
 * show that each failure releases only what was taken, in reverse order. Run cases show that the
 * line reflects the last echo alone. Further tables pin how the time-out is clamped, how address
 * text is converted and which line each status gives. The last two tests use the real system
 * loader and send nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "EchoTest.h"
#include "FakeEchoLibrary.h"
#include "FakePlatform.h"
#include "IcmpEcho.h"

namespace kelvaro {
namespace {

using testing::FakeEchoLibrary;
using testing::FakePlatform;

// The line starts with this text, so a test can tell whether PingHost wrote the line at all.
constexpr const char* PreviousLine = "previous line";
// A run's calls up to the 60-byte reply buffer; Startup and Cleanup are logged by the fake
// platform.
const std::vector<std::string> UpToTheHandle{"Load",
                                             "Startup",
                                             "FindEntry IcmpCreateFile",
                                             "FindEntry IcmpCloseHandle",
                                             "FindEntry IcmpSendEcho",
                                             "IcmpCreateFile",
                                             "AllocateReplyBuffer 60"};

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class PingHostTest : public ::testing::Test {
protected:
    // Count comes before time-out here, while PingHost takes the time-out first.
    void Ping(const char* address, std::uint32_t count, std::int32_t timeout = 100) {
        PingHost(library, fake, address, timeout, count, line.data());
    }
    std::string Line() const { return line.data(); }

    FakePlatform fake;
    // fake is declared first, so its log exists before the library binds a reference to it.
    FakeEchoLibrary library{fake.calls};
    std::array<char, EchoLineSize> line{};

    void SetUp() override { std::strcpy(line.data(), PreviousLine); }
};

// arrange sets up one failure; calls is the full log expected from it.
struct EarlyExit {
    const char* name;
    void (*arrange)(FakePlatform&, FakeEchoLibrary&);
    std::vector<std::string> calls;
    std::string line = PreviousLine;  // what the line holds afterwards
};

class PingHostEarlyExit : public PingHostTest, public ::testing::WithParamInterface<EarlyExit> {};

TEST_P(PingHostEarlyExit, ReleasesWhatItHoldsInReverseOrder) {
    GetParam().arrange(fake, library);
    Ping("198.18.0.11", 1);
    EXPECT_EQ(fake.calls, GetParam().calls);
    EXPECT_EQ(Line(), GetParam().line);
    // No early exit sends an echo.
    EXPECT_TRUE(library.requests.empty());
}

// All three lookups are logged even when one fails, so a missing entry is noticed only after the
// last lookup.
const std::vector<std::string> LookedUp{"Load", "Startup", "FindEntry IcmpCreateFile",
                                        "FindEntry IcmpCloseHandle", "FindEntry IcmpSendEcho"};

INSTANTIATE_TEST_SUITE_P(
    FailureTable, PingHostEarlyExit,
    ::testing::Values(
        EarlyExit{
            "NoLibrary", [](FakePlatform&, FakeEchoLibrary& l) { l.loadFails = true; }, {"Load"}},
        EarlyExit{"NoSocketLibrary",
                  [](FakePlatform& p, FakeEchoLibrary&) { p.startupFails = true; },
                  {"Load", "Startup", "Free"}},
        EarlyExit{"NoCreateFile",
                  [](FakePlatform&, FakeEchoLibrary& l) { l.missingEntries = {"IcmpCreateFile"}; },
                  Joined(LookedUp, {"Free", "Cleanup"})},
        EarlyExit{"NoCloseHandle",
                  [](FakePlatform&, FakeEchoLibrary& l) { l.missingEntries = {"IcmpCloseHandle"}; },
                  Joined(LookedUp, {"Free", "Cleanup"})},
        EarlyExit{"NoSendEcho",
                  [](FakePlatform&, FakeEchoLibrary& l) { l.missingEntries = {"IcmpSendEcho"}; },
                  Joined(LookedUp, {"Free", "Cleanup"})},
        // Without an echo handle every echo would fail: the line says why.
        EarlyExit{"NoEchoHandle", [](FakePlatform&, FakeEchoLibrary& l) { l.createFails = true; },
                  Joined(LookedUp, {"IcmpCreateFile", "Free", "Cleanup"}),
                  "Can not open ICMP socket."},
        EarlyExit{"NoEchoHandleForLackOfMemory",
                  [](FakePlatform&, FakeEchoLibrary& l) {
                      l.createFails = true;
                      // Lack of memory gives the plain text, without a reason.
                      l.createError = ENOMEM;
                  },
                  Joined(LookedUp, {"IcmpCreateFile", "Free", "Cleanup"}),
                  "Can not open ICMP socket."},
        EarlyExit{"NoPingSocketAllowed",
                  [](FakePlatform&, FakeEchoLibrary& l) {
                      l.createFails = true;
                      // EACCES and EPERM both give the same text, naming permission.
                      l.createError = EACCES;
                  },
                  Joined(LookedUp, {"IcmpCreateFile", "Free", "Cleanup"}),
                  "Can not open ICMP socket: permission denied."},
        EarlyExit{"NoRawSocketAllowed",
                  [](FakePlatform&, FakeEchoLibrary& l) {
                      l.createFails = true;
                      l.createError = EPERM;
                  },
                  Joined(LookedUp, {"IcmpCreateFile", "Free", "Cleanup"}),
                  "Can not open ICMP socket: permission denied."},
        EarlyExit{"NoReplyBuffer", [](FakePlatform&, FakeEchoLibrary& l) { l.bufferFails = true; },
                  Joined(UpToTheHandle, {"IcmpCloseHandle", "Free", "Cleanup"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is sent, yet the buffer, handle, library and socket library are all released, and the
// line is left as it was.
TEST_F(PingHostTest, CountZeroSendsNothingButLoadsAndReleasesBoth) {
    Ping("198.18.0.11", 0);
    EXPECT_EQ(fake.calls,
              Joined(UpToTheHandle, {"FreeReplyBuffer", "IcmpCloseHandle", "Free", "Cleanup"}));
    EXPECT_EQ(Line(), PreviousLine);
}

TEST_F(PingHostTest, OneEchoOf32ZeroBytesWithoutOptionsInto60Bytes) {
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64)};
    // The time-out of 250 reaches the library unchanged, as the last expectation checks.
    Ping("198.18.0.11", 1, 250);

    EXPECT_EQ(Line(), "Reply from 198.18.0.11: bytes=32 time=1ms TTL=64");
    EXPECT_EQ(fake.calls, Joined(UpToTheHandle, {"IcmpSendEcho", "FreeReplyBuffer",
                                                 "IcmpCloseHandle", "Free", "Cleanup"}));
    ASSERT_EQ(library.requests.size(), 1u);
    const FakeEchoLibrary::Request& request = library.requests[0];
    EXPECT_EQ(testing::DottedOf(request.destination), "198.18.0.11");
    // The payload is 32 zero bytes, sent without options into a 60-byte reply buffer.
    EXPECT_EQ(request.payload, std::vector<std::uint8_t>(32, 0));
    EXPECT_FALSE(request.withOptions);
    EXPECT_EQ(request.replySize, 60u);
    EXPECT_EQ(request.timeoutMs, 250u);
}

TEST_F(PingHostTest, TheLineNamesTheHostThatAnsweredWithTheRecordsFields) {
    // The line names the record's address, not the target, and prints the greatest values in full.
    library.echoes = {FakeEchoLibrary::Reply("10.0.0.7", 65535, 99999, 255)};
    Ping("198.18.0.11", 1);
    EXPECT_EQ(Line(), "Reply from 10.0.0.7: bytes=65535 time=99999ms TTL=255");
}

TEST_F(PingHostTest, SeveralRepliesAreReadFromTheFirstRecordOnly) {
    FakeEchoLibrary::Echo two = FakeEchoLibrary::Reply("198.18.0.12", 32, 3, 128);
    // Two replies are reported, but the line comes from the first record only.
    two.replies = 2;
    library.echoes = {two};
    Ping("198.18.0.12", 1);
    EXPECT_EQ(Line(), "Reply from 198.18.0.12: bytes=32 time=3ms TTL=128");
}

// echoes are played in order, one per echo of the run; line is what the last one leaves.
struct RunCase {
    const char* name;
    std::vector<FakeEchoLibrary::Echo> echoes;
    const char* line;  // what the run leaves
};

void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

class PingHostRun : public PingHostTest, public ::testing::WithParamInterface<RunCase> {};

// Each echo of a run starts from an empty line, so the line tells how the last echo ended.
TEST_P(PingHostRun, TheLineIsThatOfTheLastEcho) {
    // The scripted echoes are copied into the fake's deque.
    library.echoes = {GetParam().echoes.begin(), GetParam().echoes.end()};
    // One echo per scripted outcome.
    Ping("198.18.0.111", static_cast<std::uint32_t>(GetParam().echoes.size()));
    EXPECT_EQ(library.requests.size(), GetParam().echoes.size());
    EXPECT_EQ(Line(), GetParam().line);
}

// A long line, so a later, shorter line shows that no tail of it is left.
const FakeEchoLibrary::Echo LongReply = FakeEchoLibrary::Reply("198.18.0.111", 32, 1000, 64);

INSTANTIATE_TEST_SUITE_P(
    RunTable, PingHostRun,
    ::testing::Values(
        RunCase{"ReplyThenNoReason", {LongReply, FakeEchoLibrary::NoReply(IcmpStatusSuccess)}, ""},
        RunCase{"TimeOutThenNoReason",
                {FakeEchoLibrary::NoReply(IcmpStatusTimedOut),
                 FakeEchoLibrary::NoReply(IcmpStatusSuccess)},
                ""},
        RunCase{"ReplyThenTimeOut",
                {LongReply, FakeEchoLibrary::NoReply(IcmpStatusTimedOut)},
                "Request timed out."},
        RunCase{"NoReasonThenReply",
                {FakeEchoLibrary::NoReply(IcmpStatusSuccess), LongReply},
                "Reply from 198.18.0.111: bytes=32 time=1000ms TTL=64"},
        // A shorter line ends where its own text ends.
        RunCase{"ReplyThenShorterError",
                {LongReply, FakeEchoLibrary::NoReply(IcmpStatusGeneralFailure)},
                "Error code: 11050"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeoutCase {
    std::int32_t timeout;
    std::uint32_t libraryWait;
};

class PingHostTimeout : public PingHostTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The library takes an unsigned wait: a negative time-out must not become one of some 49 days.
TEST_P(PingHostTimeout, ReachesTheLibraryAsAWaitOfNoLessThanZero) {
    Ping("198.18.0.11", 1, GetParam().timeout);
    ASSERT_EQ(library.requests.size(), 1u);
    EXPECT_EQ(library.requests[0].timeoutMs, GetParam().libraryWait);
}

// INT32_MIN and -1 become 0, and INT32_MAX passes unchanged.
INSTANTIATE_TEST_SUITE_P(Table, PingHostTimeout,
                         ::testing::Values(TimeoutCase{INT32_MIN, 0}, TimeoutCase{-1, 0},
                                           TimeoutCase{0, 0}, TimeoutCase{1, 1},
                                           TimeoutCase{100, 100},
                                           TimeoutCase{INT32_MAX, 2147483647u}));

struct AddressCase {
    const char* text;
    const char* destination;
};

class PingHostAddress : public PingHostTest, public ::testing::WithParamInterface<AddressCase> {};

// The text is converted as inet_addr does and used unchecked: whatever it yields is the target.
TEST_P(PingHostAddress, ConvertsTheTextWithoutCheckingIt) {
    Ping(GetParam().text, 1);
    ASSERT_EQ(library.requests.size(), 1u);
    EXPECT_EQ(testing::DottedOf(library.requests[0].destination), GetParam().destination);
}

INSTANTIATE_TEST_SUITE_P(InetAddr, PingHostAddress,
                         ::testing::Values(AddressCase{"198.18.0.11", "198.18.0.11"},
                                           AddressCase{"198.18.1", "198.18.0.1"},
                                           AddressCase{"", "255.255.255.255"},
                                           AddressCase{"no address", "255.255.255.255"},
                                           AddressCase{"198.18.0.256", "255.255.255.255"}));

struct StatusCase {
    std::uint32_t status;
    const char* line;
};

class PingHostStatus : public PingHostTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PingHostStatus, NoReplyWritesTheLineOfItsStatus) {
    library.echoes = {FakeEchoLibrary::NoReply(GetParam().status)};
    Ping("198.18.0.11", 1);
    EXPECT_EQ(Line(), GetParam().line);
}

// A status with no text of its own prints as a signed 32-bit number: 0x80000000 gives -2147483648
// and 0xFFFFFFFF gives -1.
INSTANTIATE_TEST_SUITE_P(StatusTable, PingHostStatus,
                         ::testing::Values(StatusCase{0, ""},
                                           StatusCase{11002, "Remote host may be down."},
                                           StatusCase{11003, "Remote host may be down."},
                                           StatusCase{11004, "Remote host may be down."},
                                           StatusCase{11005, "Remote host may be down."},
                                           StatusCase{11010, "Request timed out."},
                                           StatusCase{11013, "TTL expired in transit."},
                                           StatusCase{11001, "Error code: 11001"},
                                           StatusCase{11006, "Error code: 11006"},
                                           StatusCase{11018, "Error code: 11018"},
                                           StatusCase{11050, "Error code: 11050"},
                                           StatusCase{0x7FFFFFFF, "Error code: 2147483647"},
                                           StatusCase{0x80000000, "Error code: -2147483648"},
                                           StatusCase{0xFFFFFFFF, "Error code: -1"}));

TEST(SystemEchoLibraryLoader, IsTheOneTheSystemPlatformGivesAWindow) {
    // The system platform uses the very same loader object, not a copy.
    EXPECT_EQ(&SystemPlatform().echoLibrary, &SystemEchoLibraryLoader());
}

// Loading sends nothing: the entry points are only looked up, and a handle is only a socket.
TEST(SystemEchoLibraryLoader, LoadsTheLibraryBesideTheProgramWithItsThreeEntries) {
    // The name compiled into the program matches the name the build set.
    EXPECT_STREQ(IcmpLibraryFileName, KELVARO_ICMP_FILE_NAME);
    EchoLibraryLoader& loader = SystemEchoLibraryLoader();
    void* module = loader.Load();
    ASSERT_NE(module, nullptr) << "expected " << IcmpLibraryFileName << " beside the test program";
    const auto createFile =
        reinterpret_cast<IcmpCreateFileFunction>(loader.FindEntry(module, "IcmpCreateFile"));
    const auto closeHandle =
        reinterpret_cast<IcmpCloseHandleFunction>(loader.FindEntry(module, "IcmpCloseHandle"));
    EXPECT_NE(loader.FindEntry(module, "IcmpSendEcho"), nullptr);
    // Names the library does not export give no entry.
    EXPECT_EQ(loader.FindEntry(module, "IcmpSendEcho2"), nullptr);
    ASSERT_NE(createFile, nullptr);
    ASSERT_NE(closeHandle, nullptr);
    const IcmpHandle handle = createFile();
    // Without root an echo socket needs ping_group_range to include one of our groups.
    if (geteuid() == 0) {
        EXPECT_NE(handle, IcmpInvalidHandle);
    }
    if (handle != IcmpInvalidHandle) {
        EXPECT_NE(closeHandle(handle), 0);
    }
    // Closing the invalid handle reports failure with 0.
    EXPECT_EQ(closeHandle(IcmpInvalidHandle), 0);
    loader.Free(module);

    std::uint8_t* buffer = loader.AllocateReplyBuffer(EchoReplyBufferSize);
    ASSERT_NE(buffer, nullptr);
    // The reply buffer comes back filled with zeros.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + EchoReplyBufferSize),
              std::vector<std::uint8_t>(EchoReplyBufferSize, 0));
    loader.FreeReplyBuffer(buffer);
}

}  // namespace
}  // namespace kelvaro
