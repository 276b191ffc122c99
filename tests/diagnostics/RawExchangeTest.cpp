/*
 * Tests ExchangeText over FakePlatform. ExchangeText sends the request once as a datagram to a
 * dotted-quad destination on TextPort. It then waits ExchangeWaitMs, counted from the send, for a
 * datagram from that address, and returns the reply cut at its first zero byte and at 301 bytes,
 * or nullopt. The fake logs each platform call in `calls`, each datagram sent in `sent` and each
 * receive timeout in `receiveWaits`, and moves `nowMs` on by each queued datagram's delay. Bad
 * destinations and oversized requests are refused before any call, and socket-layer failures throw
 * only after Cleanup.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "FakePlatform.h"
#include "Letters.h"
#include "RawExchange.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;
using testing::Letters;

// The two endpoints differ only in the last octet and share the port, so any test telling them
// apart compares addresses alone.
const Ipv4Endpoint Device{{198, 18, 0, 11}, TextPort};
const Ipv4Endpoint OtherAddressOfDevice{{198, 18, 0, 111}, TextPort};

// Copies every char, embedded zero bytes included, because std::string carries its own length.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class RawExchangeTest : public ::testing::Test {
protected:
    // The default destination is the text form of Device's address.
    std::optional<std::string> Exchange(const std::string& request,
                                        const std::string& destination = "198.18.0.11") {
        return ExchangeText(fake.platform, destination, request);
    }
    FakePlatform fake;
};

TEST_F(RawExchangeTest, SendsTheTextOnceThenTakesTheReply) {
    fake.QueueDatagram(Bytes("pong"), 0, Device);

    EXPECT_EQ(Exchange("ping"), "pong");

    // The fake hands out descriptor 7, and the 4 in SendTo is the byte count of "ping". Time is
    // read once after the send to start the wait.
    const std::vector<std::string> expected{"Startup",
                                            "Socket 7",
                                            "SetOption 7 Broadcast 0",
                                            "SetOption 7 ReceiveTimeoutMs 1000",
                                            "SetOption 7 SendTimeoutMs 1000",
                                            "SendTo 7 198.18.0.11:5001 4",
                                            "Time",
                                            "ReceiveFrom 7",
                                            "Close 7",
                                            "Cleanup"};
    EXPECT_EQ(fake.calls, expected);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, Bytes("ping"));
}

TEST_F(RawExchangeTest, RequestBytesGoOutAsTheyAreWithoutTerminator) {
    // The length argument keeps the zero byte, so the test fails if the send stops at it.
    const std::string request{"\xCF\xF0\xE8\0\xE2\xE5\xF2", 7};  // zero byte inside
    fake.QueueDatagram(Bytes("ok"), 0, Device);
    Exchange(request);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, Bytes(request));
}

TEST_F(RawExchangeTest, AnEmptyRequestIsAnEmptyDatagram) {
    fake.QueueDatagram(Bytes("answer"), 0, Device);
    EXPECT_EQ(Exchange(""), "answer");
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_TRUE(fake.sent[0].bytes.empty());
}

// No reply is queued, so only the send is checked; together with the refusal of ExchangeBufferSize
// + 1 below, this puts the inclusive limit at ExchangeBufferSize.
TEST_F(RawExchangeTest, ARequestFillingTheBufferGoesOutWhole) {
    Exchange(Letters(ExchangeBufferSize));
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes.size(), ExchangeBufferSize);
}

// name becomes the test's suffix, reply is what the device sends, shown is what ExchangeText must
// return.
struct ShownCase {
    const char* name;
    std::string reply;
    std::string shown;
};

class RawExchangeShown : public RawExchangeTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(RawExchangeShown, ShowsTheReplyUpToItsFirstZeroAndAtMost301Bytes) {
    fake.QueueDatagram(Bytes(GetParam().reply), 0, Device);
    EXPECT_EQ(Exchange("request"), GetParam().shown);
}

// A reply filling the whole buffer is still cut to 301 bytes, and bytes above 0x7F pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Replies, RawExchangeShown,
    ::testing::Values(ShownCase{"Text", "hello", "hello"}, ShownCase{"Empty", "", ""},
                      ShownCase{"ZeroInside", std::string("ab\0cd", 5), "ab"},
                      ShownCase{"ZeroFirst", std::string("\0abc", 4), ""},
                      ShownCase{"Exactly301", Letters(301), Letters(301)},
                      ShownCase{"Of302", Letters(302), Letters(301)},
                      ShownCase{"OfTheWholeBuffer", Letters(ExchangeBufferSize), Letters(301)},
                      ShownCase{"Cp1251Bytes", "\xCE\xF2\xE2\xE5\xF2", "\xCE\xF2\xE2\xE5\xF2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawExchangeTest, ADatagramFromAnotherAddressIsDroppedAndTheWaitGoesOn) {
    // From the same port of another address of the same device: only the address counts.
    fake.QueueDatagram(Bytes("OTHER, AND LONGER"), 0, OtherAddressOfDevice);
    fake.QueueDatagram(Bytes("hi"), 0, {Device.address, 40000});

    // Not "hiHER, AND LONGER": the dropped datagram's bytes stay in the buffer behind the reply.
    EXPECT_EQ(Exchange("hi"), "hi");
    // Two receives: the datagram from .111 is dropped, and the one from port 40000 of the device's
    // address is taken.
    EXPECT_EQ(fake.ReceiveCalls(), 2);
}

// While time remains, a failed receive is retried like a dropped datagram rather than ending the
// exchange.
TEST_F(RawExchangeTest, AFailedReceiveWithinTheSecondIsRetried) {
    fake.QueueFailure();
    fake.QueueDatagram(Bytes("late"), 0, Device);
    EXPECT_EQ(Exchange("x"), "late");
    EXPECT_EQ(fake.ReceiveCalls(), 2);
}

TEST_F(RawExchangeTest, NoReplyEndsASecondAfterTheSend) {
    const std::int64_t start = fake.nowMs;
    EXPECT_EQ(Exchange("anyone?"), std::nullopt);
    EXPECT_EQ(fake.nowMs - start, ExchangeWaitMs);
    // After the empty receive the clock is read again, shows the wait used up, and the socket is
    // closed with no further receive.
    const std::vector<std::string> tail{"Time", "ReceiveFrom 7", "Time", "Close 7", "Cleanup"};
    EXPECT_EQ(std::vector<std::string>(fake.calls.end() - 5, fake.calls.end()), tail);
}

// The wait once ended at the first datagram after the calendar second changed, so a stray
// datagram just after a second boundary cut off the device's reply. Now only the time since the
// send counts, and each receive waits at most what is left of it.
TEST_F(RawExchangeTest, ForeignDatagramsDoNotShortenTheWait) {
    fake.QueueDatagram(Bytes("noise"), 40, OtherAddressOfDevice);
    fake.QueueDatagram(Bytes("noise"), 10, OtherAddressOfDevice);
    fake.QueueDatagram(Bytes("pong"), 900, Device);  // 950 ms after the send
    EXPECT_EQ(Exchange("x"), "pong");
    // Delays add up. The first receive waits 1000 ms, the second 1000 − 40 = 960, and the third
    // 1000 − 50 = 950, and the reply lands at 950 ms.
    EXPECT_EQ(fake.receiveWaits, (std::vector<std::int32_t>{1000, 960, 950}));
}

TEST_F(RawExchangeTest, AReplyAfterTheSecondHasPassedIsNotAwaited) {
    fake.QueueDatagram(Bytes("noise"), 600, OtherAddressOfDevice);
    fake.QueueDatagram(Bytes("too late"), 401, Device);
    EXPECT_EQ(Exchange("x"), std::nullopt);
    // Noise at 600 ms leaves the second receive only 400 ms, so the reply due at 1001 ms is never
    // delivered and receives holds only the noise.
    EXPECT_EQ(fake.ReceiveCalls(), 2);
    EXPECT_EQ(fake.receives.size(), 1u);
}

// Flags pick the step that fails; message and calls are the expected exception text and call log.
struct LayerFailure {
    const char* name;
    bool startupFails;
    bool socketFails;
    const char* message;
    std::vector<std::string> calls;
};

class RawExchangeLayerFailure : public RawExchangeTest,
                                public ::testing::WithParamInterface<LayerFailure> {};

TEST_P(RawExchangeLayerFailure, RaisesAfterReleasingTheSocketLibrary) {
    fake.startupFails = GetParam().startupFails;
    fake.socketFails = GetParam().socketFails;
    try {
        Exchange("x");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), GetParam().message);
    }
    // Cleanup appears in every log even though Startup or Socket failed. No Close follows a failed
    // Socket, since no socket was made.
    EXPECT_EQ(fake.calls, GetParam().calls);
    EXPECT_TRUE(fake.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RawExchangeLayerFailure,
    ::testing::Values(
        LayerFailure{"Startup", true, false, "WinSock init failed.", {"Startup", "Cleanup"}},
        LayerFailure{"Socket",
                     false,
                     true,
                     "Can not create socket.",
                     {"Startup", "Socket failed", "Cleanup"}}),
    [](const auto& info) { return std::string(info.param.name); });

class RawExchangeRefused : public RawExchangeTest,
                           public ::testing::WithParamInterface<std::string> {};

// No call at all, not even Startup, is made for a destination that does not parse, and the queued
// datagram is never read.
TEST_P(RawExchangeRefused, AnInvalidDestinationSendsNothingAndStartsNothing) {
    fake.QueueDatagram(Bytes("unasked"), 0, Device);
    EXPECT_EQ(Exchange("x", GetParam()), std::nullopt);
    EXPECT_TRUE(fake.calls.empty());
}

// Refused: three parts, a trailing dot, trailing characters, an octet above 255, commas for dots,
// and bytes outside ASCII.
INSTANTIATE_TEST_SUITE_P(DottedQuads, RawExchangeRefused,
                         ::testing::Values("", "198.18.0", "198.18.0.11.", "198.18.0.11x",
                                           "256.18.0.11", "198,18,0,11", "\xF1\xE5\xF2\xFC"));

TEST_F(RawExchangeTest, ALeadingSeparatorStillMakesAValidDestination) {
    fake.QueueDatagram(Bytes("yes"), 0, {{0, 198, 18, 0}, TextPort});
    EXPECT_EQ(Exchange("x", ".198.18.0"), "yes");
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].to, (Ipv4Endpoint{{0, 198, 18, 0}, TextPort}));
}

TEST_F(RawExchangeTest, ARequestLongerThanTheBufferIsRefused) {
    EXPECT_EQ(Exchange(Letters(ExchangeBufferSize + 1)), std::nullopt);
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace kelvaro
