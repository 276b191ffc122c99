// The raw exchange as it is shown: the answer's bytes as they came, "ERROR!" with no answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"
#include "FakePlatform.h"
#include "RawExchange.h"
#include "TestTools.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;

// The answer comes from the same address and port that Run sends to.
const Ipv4Endpoint Device{{198, 18, 0, 11}, TextPort};

// Each char becomes one byte unchanged, so bytes above 0x7F survive.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class ExchangeShownTest : public ::testing::Test {
protected:
    ExchangeShown Run(const std::string& request) {
        // Every run goes through the fake platform to the address of Device.
        return RunExchangeTest(fake.platform, "198.18.0.11", request);
    }
    FakePlatform fake;
};

TEST_F(ExchangeShownTest, TheRequestGoesAndTheAnswerComesBackAsBytes) {
    fake.QueueDatagram(Bytes("\xCE\xF2\xE2\xE5\xF2"), 0, Device);  // "Ответ" in code page 1251
    const ExchangeShown shown = Run("\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_TRUE(shown.answered);
    EXPECT_EQ(shown.text, "\xCE\xF2\xE2\xE5\xF2");
    ASSERT_EQ(fake.sent.size(), 1u);
    // The request leaves as exactly the bytes given, with no change of encoding.
    EXPECT_EQ(fake.sent[0].bytes, Bytes("\xCF\xF0\xE8\xE2\xE5\xF2"));
}

TEST_F(ExchangeShownTest, NoAnswerShowsError) {
    const ExchangeShown shown = Run("ping");
    EXPECT_FALSE(shown.answered);
    EXPECT_EQ(shown.text, "ERROR!");
}

TEST_F(ExchangeShownTest, AnAnswerThatReadsErrorIsStillAnAnswer) {
    fake.QueueDatagram(Bytes("ERROR!"), 0, Device);
    const ExchangeShown shown = Run("ping");
    // answered tells a real reply reading "ERROR!" apart from no reply at all.
    EXPECT_TRUE(shown.answered);
    EXPECT_EQ(shown.text, "ERROR!");
}

TEST_F(ExchangeShownTest, AnInvalidAddressSendsNothingAndShowsError) {
    // An address of three parts is refused before anything is sent.
    const ExchangeShown shown = RunExchangeTest(fake.platform, "198.18.0", "ping");
    EXPECT_FALSE(shown.answered);
    EXPECT_EQ(shown.text, "ERROR!");
    EXPECT_TRUE(fake.sent.empty());
}

TEST_F(ExchangeShownTest, AFailedSocketRaisesAsTheExchangeDoes) {
    fake.socketFails = true;
    // A failed socket throws rather than showing "ERROR!".
    EXPECT_THROW(Run("ping"), Exception);
}

}  // namespace
}  // namespace kelvaro
