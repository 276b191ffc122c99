// Handing UDP port 5002 over: the words of the hand-over, a watch's listener against peers that
// speak well and badly (over local unix sockets of names of the test's own), and a bind that
// asks before it waits. Nothing here sends a datagram.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "ConfigDatagram.h"
#include "FakePlatform.h"
#include "PortHandover.h"
#include "PortWait.h"

namespace kelvaro::cli {
namespace {

using kelvaro::testing::FakePlatform;

// One row of the word table: the received bytes and what ParseHandoverMessage must return for
// them, std::nullopt meaning they are no message at all.
struct MessageCase {
    const char* name;
    std::string bytes;
    std::optional<HandoverMessage> parsed;
};

class HandoverMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HandoverMessageTest, OnlyTheExactWordsAreMessages) {
    EXPECT_EQ(ParseHandoverMessage(GetParam().bytes), GetParam().parsed);
}

// The three words pass byte for byte; a trailing newline, a NUL, another case, a leading space or
// a prefix each make a non-message. The NUL rows give std::string an explicit length of 8, since a
// plain literal would stop at the NUL. The last two rows go past MaxHandoverMessage, one while
// starting with a valid word.
INSTANTIATE_TEST_SUITE_P(
    Words, HandoverMessageTest,
    ::testing::Values(
        MessageCase{"Release", "release", HandoverMessage::Release},
        MessageCase{"Released", "released", HandoverMessage::Released},
        MessageCase{"HandBack", "hand-back", HandoverMessage::HandBack},
        MessageCase{"Empty", "", std::nullopt},
        MessageCase{"TrailingNewline", "release\n", std::nullopt},
        MessageCase{"TrailingZero", std::string("release\0", 8), std::nullopt},
        MessageCase{"EmbeddedZero", std::string("rel\0ease", 8), std::nullopt},
        MessageCase{"Prefix", "releas", std::nullopt},
        MessageCase{"OtherCase", "Release", std::nullopt},
        MessageCase{"LeadingSpace", " release", std::nullopt},
        MessageCase{"Command", "quit", std::nullopt},
        MessageCase{"Overlong", std::string(MaxHandoverMessage + 1, 'r'), std::nullopt},
        MessageCase{"OverlongStartingWithAWord", "release" + std::string(64, ' '), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each word's text parses back to the same word and fits within MaxHandoverMessage, so whatever
// one side sends, the other side's parser accepts.
TEST(HandoverMessageTest, EveryWordReadsBackAsItself) {
    for (HandoverMessage message :
         {HandoverMessage::Release, HandoverMessage::Released, HandoverMessage::HandBack}) {
        EXPECT_EQ(ParseHandoverMessage(HandoverText(message)), message);
        EXPECT_LE(std::strlen(HandoverText(message)), MaxHandoverMessage);
    }
}

// A name no other test run and no watch on the host uses.
std::string TestName(const char* what) {
    return "kelvaro-test/" + std::to_string(::getpid()) + "/" + what;
}

// A peer speaking raw bytes to the listener.
int Connect(const std::string& name) {
    // SOCK_SEQPACKET keeps message boundaries, so each send below reaches the listener as one
    // message rather than bytes run together.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy starts at sun_path + 1, leaving the first byte zero from the value-initialised
    // address: on Linux that places the name in the abstract namespace, so no file is created and
    // nothing needs removing afterwards.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length counts the family field, the leading zero byte and the name, not all of sun_path,
    // because abstract names are compared over the given length. For an 18-byte name it is the
    // offset of sun_path plus 19.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct PeerCase {
    const char* name;
    std::vector<std::string> sends;  // what the peer sends before the listener reads
    bool released;                   // the listener hands the port over
};

class HandoverPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(HandoverPeerTest, OnlyASoundRequestPausesTheWatch) {
    const std::string name = TestName(GetParam().name);
    HandoverListener listener(name);
    ASSERT_TRUE(listener.Listening());
    EXPECT_FALSE(listener.Pending());
    const int peer = Connect(name);
    ASSERT_GE(peer, 0);
    for (const std::string& bytes : GetParam().sends)
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    // A connection alone makes the listener pending, whether or not the peer sends anything, as
    // the Silent row shows.
    EXPECT_TRUE(listener.Pending());
    const std::optional<ProcessName> paused = listener.Accept(50);
    ASSERT_EQ(paused.has_value(), GetParam().released);
    char answer[64];
    // MSG_DONTWAIT keeps a refused peer from blocking the test: with nothing to read got is -1,
    // and 0 if the listener closed the connection; both pass the check below.
    const ssize_t got = ::recv(peer, answer, sizeof answer, MSG_DONTWAIT);
    if (GetParam().released) {
        // The peer is this very process, so the identity Accept reports for it must be the test's
        // own pid and uid.
        EXPECT_EQ(paused->pid, ::getpid());
        EXPECT_EQ(paused->uid, ::getuid());
        EXPECT_EQ(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
                  "released");
        ::close(peer);  // the peer ends: the watch resumes without waiting for anything else
        listener.WaitForHandBack({});
    } else {
        EXPECT_LE(got, 0) << "a refused peer was answered";
        ::close(peer);
    }
    EXPECT_FALSE(listener.Pending());
}

// Only "release" as the first message pauses the watch. "released" and "hand-back" are valid words
// but not requests; the overlong row sends 4103 bytes as one message, and the garbage row contains
// a NUL.
INSTANTIATE_TEST_SUITE_P(
    Peers, HandoverPeerTest,
    ::testing::Values(PeerCase{"Release", {"release"}, true}, PeerCase{"Silent", {}, false},
                      PeerCase{"WrongWord", {"released"}, false},
                      PeerCase{"HandBackFirst", {"hand-back"}, false},
                      PeerCase{"Overlong", {"release" + std::string(4096, 'x')}, false},
                      PeerCase{"Garbage", {std::string("\xff\x00\x01", 3)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The watch runs on another thread, polling Pending every millisecond before it accepts. HandBack
// must come before watch.get(): until then the thread sits in WaitForHandBack and get would block.
TEST(HandoverTest, ARequestIsReleasedAndHandedBack) {
    const std::string name = TestName("round");
    HandoverListener listener(name);
    ASSERT_TRUE(listener.Listening());
    // A second listener under the same name cannot listen: the first one is asked.
    EXPECT_FALSE(HandoverListener(name).Listening());
    auto watch = std::async(std::launch::async, [&listener] {
        while (!listener.Pending()) ::usleep(1000);
        const auto peer = listener.Accept();
        if (peer) listener.WaitForHandBack({});
        return peer;
    });
    HandoverRequest request;
    ASSERT_TRUE(request.Ask(5'000, name));
    EXPECT_TRUE(request.Held());
    EXPECT_EQ(request.Watch().pid, ::getpid());
    request.HandBack();
    EXPECT_FALSE(request.Held());
    const auto peer = watch.get();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->name, ProcessCommand(::getpid()));
    EXPECT_FALSE(peer->name.empty());
}

TEST(HandoverTest, AWatchThatAnswersLateStillHandsThePortOver) {
    const std::string name = TestName("late");
    HandoverListener listener(name);
    HandoverRequest request;
    EXPECT_FALSE(request.Ask(0, name));  // the watch is busy: no answer yet
    EXPECT_FALSE(request.Held());
    // Although Ask gave up, its connection stays open, and that connection is what makes the
    // listener pending.
    ASSERT_TRUE(listener.Pending());
    ASSERT_TRUE(listener.Accept().has_value());
    EXPECT_TRUE(request.Ask(1'000, name));  // the late answer, on the same connection
    EXPECT_TRUE(request.Held());
    EXPECT_FALSE(listener.Pending()) << "a second request was made";
    EXPECT_FALSE(request.Ask(0, name)) << "a port released already is held by something else";
    request.HandBack();
    listener.WaitForHandBack({});
}

TEST(HandoverTest, NoWatchMeansNoHandover) {
    HandoverRequest request;
    EXPECT_FALSE(request.Ask(50, TestName("nobody")));
    EXPECT_FALSE(request.Held());
}

// An empty holder gives an empty string, a holder whose process cannot be seen gives a hint to run
// as root, and a seen one gives its name and pid, or only the pid when the name is empty.
TEST(HandoverTest, HoldersAreNamedAsAPersonReadsThem) {
    PortHolder none;
    EXPECT_EQ(DescribedHolder(none), "");
    PortHolder hidden{true, false, {}};
    EXPECT_EQ(DescribedHolder(hidden), "a process of another user (run as root to see which)");
    PortHolder seen{true, true, {41, 0, "kelvaro-cli"}};
    EXPECT_EQ(DescribedHolder(seen), "kelvaro-cli (pid 41)");
    PortHolder nameless{true, true, {41, 0, ""}};
    EXPECT_EQ(DescribedHolder(nameless), "pid 41");
}

// A bind that finds the port taken asks a watch first; only when none hands it over does it
// wait.
struct AskCase {
    const char* name;
    bool released;  // the watch hands the port over
    int result;
    bool waited;
};

class HandoverBindTest : public ::testing::TestWithParam<AskCase> {};

// Binds fail on the fake until the handover callback releases the port, which it models by letting
// binds succeed. The sleep callback only advances the fake clock, so waiting costs no real time;
// told records each value given to the wait callback.
TEST_P(HandoverBindTest, AsksBeforeItWaits) {
    FakePlatform fake;
    fake.bindFails = true;
    int asked = 0;
    PortWaitingSockets sockets{fake, fake, ConfigPort, [&fake](int ms) { fake.nowMs += ms; }, {}};
    std::vector<int> told;
    sockets.SetWait(200, [&told](int ms) { told.push_back(ms); });
    sockets.SetHandover([&] {
        ++asked;
        if (GetParam().released) fake.bindFails = false;
        return GetParam().released;
    });
    // Bind returns 0 once the port is released, and -1 when it stays taken after the wait.
    EXPECT_EQ(sockets.Bind(sockets.OpenUdpSocket(), {AnyAddress, ConfigPort}), GetParam().result);
    EXPECT_EQ(asked, 1);
    // A released port is bound without announcing a wait; otherwise the wait callback hears 200
    // exactly once.
    EXPECT_EQ(told, GetParam().waited ? std::vector<int>{200} : std::vector<int>{});
    // Another port is never handed over.
    fake.bindFails = true;
    EXPECT_EQ(sockets.Bind(sockets.OpenUdpSocket(), {AnyAddress, 5003}), -1);
    EXPECT_EQ(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Binds, HandoverBindTest,
                         ::testing::Values(AskCase{"Released", true, 0, false},
                                           AskCase{"HeldByAnother", false, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortWaitTextTest, NamesTheHolderWhenKnown) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nc (pid 9)",
         "UDP port 5002 is in use (by nc (pid 9)); waiting up to 1 s for it (--wait-port)"},
        {"",
         "UDP port 5002 is in use (another search is running); waiting up to 1 s for it "
         "(--wait-port)"}};
    // A known holder follows "by" inside the parentheses; an empty holder reads as another search
    // running. With 200 the text says up to 1 s.
    for (const auto& [holder, text] : cases) EXPECT_EQ(PortWaitText(200, holder), text);
}

}  // namespace
}  // namespace kelvaro::cli
