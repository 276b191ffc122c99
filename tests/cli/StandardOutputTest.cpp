// Standard output's buffer and the wait for port 5002, on pipes, /dev/full and the fake socket
// layer: what the program learns of a reader that went away or a full disk, and how a held port
// is waited for. Nothing here sends a datagram.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "ConfigDatagram.h"
#include "FakePlatform.h"
#include "PortWait.h"
#include "StandardOutput.h"

namespace kelvaro::cli {
namespace {

using kelvaro::testing::FakePlatform;

// SIGPIPE ignored while a test writes into a pipe nobody reads, as the program ignores it.
class IgnoredSigpipe {
public:
    IgnoredSigpipe() { old_ = std::signal(SIGPIPE, SIG_IGN); }
    ~IgnoredSigpipe() { std::signal(SIGPIPE, old_); }

private:
    void (*old_)(int);
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

TEST(OutputBufferTest, PassesTextOnWhenFlushedOrAtALineEndOnATerminal) {
    for (const bool lineBuffered : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        {
            OutputBuffer buffer(ends[1], lineBuffered);
            std::ostream out(&buffer);
            out << "one\n"
                << "two";
            // Only a line-buffered stream has let the first line out before any flush.
            ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
            EXPECT_EQ(ReadAll(ends[0]), lineBuffered ? "one\n" : "") << lineBuffered;
            out << std::flush;
            EXPECT_FALSE(buffer.Lost());
            EXPECT_EQ(buffer.Error(), 0);
        }
        ::close(ends[1]);
        EXPECT_EQ(ReadAll(ends[0]), lineBuffered ? "two" : "one\ntwo");
        ::close(ends[0]);
    }
}

// `| head -1`: once the reader has gone, the buffer says so before anything more is written.
TEST(OutputBufferTest, AReaderThatWentAwayIsLostBeforeTheNextWrite) {
    IgnoredSigpipe ignored;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    OutputBuffer buffer(ends[1], false);
    std::ostream out(&buffer);
    out << "row 1\n" << std::flush;
    EXPECT_FALSE(buffer.Lost());
    ::close(ends[0]);
    EXPECT_TRUE(buffer.Lost());
    EXPECT_EQ(buffer.Error(), EPIPE);
    out << "row 2\n" << std::flush;
    EXPECT_FALSE(out.good());
    ::close(ends[1]);
}

TEST(OutputBufferTest, AFullDiskKeepsItsCause) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    OutputBuffer buffer(full, false);
    std::ostream out(&buffer);
    out << "results\n" << std::flush;
    EXPECT_FALSE(out.good());
    EXPECT_TRUE(buffer.Lost());
    EXPECT_EQ(buffer.Error(), ENOSPC);
    ::close(full);
}

TEST(OutputBufferTest, UnwatchedOutputIsNeverLost) {
    WatchOutput(nullptr);
    EXPECT_FALSE(OutputLost());
    EXPECT_EQ(OutputError(), 0);
}

// The port held by another run: the bind is tried again after each pause until it is had, the
// time is up or a stop is asked for; the wait is told once.
class PortWaitTest : public ::testing::Test {
protected:
    FakePlatform fake;
    std::vector<std::string> told;
    int pauses = 0;
    int freeAfterPauses = -1;  // -1: never
    bool stopAfterFirstPause = false;
    PortWaitingSockets sockets{fake, fake, ConfigPort,
                               [this](int ms) {
                                   fake.nowMs += ms;
                                   ++pauses;
                                   if (pauses == freeAfterPauses) fake.bindFails = false;
                               },
                               [this] { return stopAfterFirstPause && pauses > 0; }};

    int BindConfigPort() {
        const SocketHandle socket = sockets.OpenUdpSocket();
        return sockets.Bind(socket, {AnyAddress, ConfigPort});
    }
};

TEST_F(PortWaitTest, APortFreedDuringTheWaitIsTaken) {
    fake.bindFails = true;
    freeAfterPauses = 3;
    sockets.SetWait(10'000, [this](int ms) { told.push_back(PortWaitText(ms)); });
    EXPECT_EQ(BindConfigPort(), 0);
    EXPECT_EQ(pauses, 3);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              "UDP port 5002 is in use (another search is running); waiting up to 10 s for it "
              "(--wait-port)");
}

TEST_F(PortWaitTest, APortHeldPastTheWaitFails) {
    fake.bindFails = true;
    const std::int64_t start = fake.nowMs;
    sockets.SetWait(2'000, [this](int ms) { told.push_back(PortWaitText(ms)); });
    EXPECT_EQ(BindConfigPort(), -1);
    EXPECT_EQ(fake.nowMs - start, 2'000);
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(PortWaitTest, AStopEndsTheWait) {
    fake.bindFails = true;
    stopAfterFirstPause = true;
    sockets.SetWait(60'000, {});
    EXPECT_EQ(BindConfigPort(), -1);
    EXPECT_EQ(pauses, 1);
}

TEST_F(PortWaitTest, NoWaitFailsAtOnceAndAFreePortIsNotWaitedFor) {
    fake.bindFails = true;
    EXPECT_EQ(BindConfigPort(), -1);
    fake.bindFails = false;
    sockets.SetWait(10'000, [this](int ms) { told.push_back(PortWaitText(ms)); });
    EXPECT_EQ(BindConfigPort(), 0);
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace kelvaro::cli
