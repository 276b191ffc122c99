// EchoSession: the library, the socket library use, the echo handle and the reply buffer held
// for a run of echoes; and the Test page's echo lines over it, loaded per echo or once per run.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EchoTest.h"
#include "FakeEchoLibrary.h"
#include "FakePlatform.h"
#include "IcmpEcho.h"
#include "TestTools.h"

namespace kelvaro {
namespace {

using testing::FakeEchoLibrary;
using testing::FakePlatform;

// The calls recorded on opening a session, in order: load and start up, look up the three entries,
// create the handle, then allocate the reply buffer.
const std::vector<std::string> Opened{"Load",
                                      "Startup",
                                      "FindEntry IcmpCreateFile",
                                      "FindEntry IcmpCloseHandle",
                                      "FindEntry IcmpSendEcho",
                                      "IcmpCreateFile",
                                      "AllocateReplyBuffer 60"};
// Release undoes the opening steps in reverse order.
const std::vector<std::string> Released{"FreeReplyBuffer", "IcmpCloseHandle", "Free", "Cleanup"};

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}
// Appends times copies of calls; times 0 gives an empty list.
std::vector<std::string> Repeated(const std::vector<std::string>& calls, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all = Joined(all, calls);
    return all;
}

class EchoSessionTest : public ::testing::Test {
protected:
    FakePlatform fake;
    // The fake library records into the platform's call list, so library and platform calls
    // interleave in one list in the order made.
    FakeEchoLibrary library{fake.calls};
    std::array<char, EchoLineSize> line{};
};

TEST_F(EchoSessionTest, OpensOnceSendsEveryEchoThroughOneHandleAndReleasesInReverse) {
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::NoReply(IcmpStatusTimedOut),
                      FakeEchoLibrary::Reply("198.18.0.11", 32, 2, 64)};
    std::vector<std::pair<bool, std::string>> seen;
    {
        EchoSession session(library, fake);
        EXPECT_TRUE(session.LibraryLoaded());
        // Checked while the session is alive: opening happens in the constructor, before any echo.
        EXPECT_EQ(fake.calls, Opened);
        for (int echo = 0; echo < 3; ++echo) {
            const bool answered = session.Echo("198.18.0.11", 100, line.data());
            seen.emplace_back(answered, line.data());
        }
        EXPECT_EQ(fake.calls, Joined(Opened, Repeated({"IcmpSendEcho"}, 3)));
    }
    // Leaving the scope destroys the session, which adds the release calls after the three sends.
    EXPECT_EQ(fake.calls, Joined(Joined(Opened, Repeated({"IcmpSendEcho"}, 3)), Released));
    const std::vector<std::pair<bool, std::string>> expected{
        {true, "Reply from 198.18.0.11: bytes=32 time=1ms TTL=64"},
        {false, "Request timed out."},
        {true, "Reply from 198.18.0.11: bytes=32 time=2ms TTL=64"}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(library.requests.size(), 3u);
    for (const FakeEchoLibrary::Request& request : library.requests) {
        EXPECT_EQ(testing::DottedOf(request.destination), "198.18.0.11");
        // Each request carries the parsed destination and the timeout unchanged.
        EXPECT_EQ(request.timeoutMs, 100u);
    }
}

TEST_F(EchoSessionTest, WithoutTheLibraryNoEchoWritesAnything) {
    library.loadFails = true;
    {
        EchoSession session(library, fake);
        EXPECT_FALSE(session.LibraryLoaded());
        // The marker text shows that an echo without the library leaves the caller's line
        // untouched.
        std::strcpy(line.data(), "before");
        EXPECT_FALSE(session.Echo("198.18.0.11", 100, line.data()));
        EXPECT_FALSE(session.DescribeNoHandle(line.data()));
    }
    EXPECT_STREQ(line.data(), "before");
    // Only Load is recorded: after a failed load there is no startup, so no Cleanup either.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"Load"});
}

TEST_F(EchoSessionTest, WithoutAHandleEveryEchoSaysWhy) {
    library.createFails = true;
    library.createError = EPERM;
    {
        EchoSession session(library, fake);
        EXPECT_TRUE(session.LibraryLoaded());
        for (int echo = 0; echo < 2; ++echo) {
            // Clearing the line before each echo shows the reason is written again every time, not
            // left over from before.
            line.fill('\0');
            EXPECT_FALSE(session.Echo("198.18.0.11", 100, line.data()));
            EXPECT_STREQ(line.data(), "Can not open ICMP socket: permission denied.");
        }
    }
    // No echo is sent without a handle, but the platform is still cleaned up.
    EXPECT_TRUE(library.requests.empty());
    EXPECT_EQ(fake.calls.back(), "Cleanup");
}

// The Test page's loop and kelvaro-cli's: the same lines, whichever way the library is reached.
struct LoadingCase {
    const char* name;
    EchoLoading loading;
    std::vector<std::string> calls;
};

class EchoTestLines : public EchoSessionTest, public ::testing::WithParamInterface<LoadingCase> {};

TEST_P(EchoTestLines, HandEachEchosLineOnInOrder) {
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::NoReply(IcmpStatusSuccess),  // no reason: empty line
                      FakeEchoLibrary::NoReply(IcmpStatusTimedOut),
                      FakeEchoLibrary::NoReply(IcmpStatusHostUnreachable)};
    std::vector<std::pair<int, std::string>> lines;
    const bool replied =
        RunEchoTest(library, fake, std::string("198.18.0.11"), TestPageEchoes,
                    TestPageEchoTimeoutMs, GetParam().loading,
                    [&](int index, const std::string& text) { lines.emplace_back(index, text); });
    EXPECT_TRUE(replied);
    const std::vector<std::pair<int, std::string>> expected{
        {0, "Reply from 198.18.0.11: bytes=32 time=1ms TTL=64"},
        {1, ""},
        {2, "Request timed out."},
        {3, "Remote host may be down."}};
    EXPECT_EQ(lines, expected);
    // The lines are the same for both loadings; only the recorded calls differ.
    EXPECT_EQ(fake.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Loading, EchoTestLines,
    ::testing::Values(
        LoadingCase{"EachEcho", EchoLoading::EachEcho,
                    Repeated(Joined(Joined(Opened, {"IcmpSendEcho"}), Released), TestPageEchoes)},
        LoadingCase{"OncePerRun", EchoLoading::OncePerRun,
                    Joined(Joined(Opened, Repeated({"IcmpSendEcho"}, TestPageEchoes)), Released)}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line opens the session itself, to tell a missing library apart first.
TEST_F(EchoSessionTest, EchoTestThroughTheCallersSessionLoadsNothingMore) {
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::NoReply(IcmpStatusTimedOut)};
    std::vector<std::string> lines;
    {
        EchoSession session(library, fake);
        ASSERT_TRUE(session.LibraryLoaded());
        EXPECT_TRUE(RunEchoTest(session, std::string("198.18.0.11"), 2, 100,
                                [&](int, const std::string& text) { lines.push_back(text); }));
        // The run reuses the caller's session, adding only sends; releasing stays with the
        // session's owner.
        EXPECT_EQ(fake.calls, Joined(Opened, Repeated({"IcmpSendEcho"}, 2)));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Reply from 198.18.0.11: bytes=32 time=1ms TTL=64",
                                               "Request timed out."}));
}

TEST_F(EchoSessionTest, EchoTestWithoutAnyReplyIsNoSuccess) {
    // No echoes are queued, so each attempt times out. A run without any reply returns false.
    std::vector<std::string> lines;
    const bool replied =
        RunEchoTest(library, fake, std::string("198.18.0.11"), 2, 100, EchoLoading::OncePerRun,
                    [&](int, const std::string& text) { lines.push_back(text); });
    EXPECT_FALSE(replied);
    EXPECT_EQ(lines, (std::vector<std::string>{"Request timed out.", "Request timed out."}));
}

// A library that goes missing in mid-run: loaded per echo, the echo after it shows an empty line
// (never the line before); held once per run, the run goes on with the library it has.
class EchoTestLibraryGone : public EchoSessionTest,
                            public ::testing::WithParamInterface<EchoLoading> {};

TEST_P(EchoTestLibraryGone, ShowsAtOnceOnlyWhenLoadedPerEcho) {
    // The load at index 1, the second, fails. Only per-echo loading makes a second load, so only
    // that mode sees it.
    library.failingLoads = {1};
    library.echoes = {FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64),
                      FakeEchoLibrary::Reply("198.18.0.11", 32, 1, 64)};
    std::vector<std::string> lines;
    RunEchoTest(library, fake, std::string("198.18.0.11"), 2, 100, GetParam(),
                [&](int, const std::string& text) { lines.push_back(text); });
    const std::string reply = "Reply from 198.18.0.11: bytes=32 time=1ms TTL=64";
    // The second echo's line must be empty, not a repeat of the first reply.
    const std::string second = GetParam() == EchoLoading::EachEcho ? std::string() : reply;
    EXPECT_EQ(lines, (std::vector<std::string>{reply, second}));
}

INSTANTIATE_TEST_SUITE_P(Loading, EchoTestLibraryGone,
                         ::testing::Values(EchoLoading::EachEcho, EchoLoading::OncePerRun));

}  // namespace
}  // namespace kelvaro
