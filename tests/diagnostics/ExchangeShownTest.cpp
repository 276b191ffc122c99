// The raw exchange as it is shown: code page 1251 both ways, "ERROR!" with no answer, and
// control characters kept for the window or replaced for a terminal.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "Exception.h"
#include "FakePlatform.h"
#include "RawExchange.h"
#include "TestTools.h"

namespace kelvaro {
namespace {

using testing::FakePlatform;

const Ipv4Endpoint Device{{198, 18, 0, 11}, TestPort};

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class ExchangeShownTest : public ::testing::Test {
protected:
    ExchangeShown Run(const QString& request,
                      ControlCharacters control = ControlCharacters::AsTheyCame) {
        return RunExchangeTest(fake.platform, QStringLiteral("198.18.0.11"), request, control);
    }
    FakePlatform fake;
};

TEST_F(ExchangeShownTest, TheRequestGoesAndTheAnswerComesInCodePage1251) {
    fake.QueueDatagram(Bytes("\xCE\xF2\xE2\xE5\xF2"), 0, Device);  // "Ответ"
    const ExchangeShown shown = Run(QStringLiteral("Привет"));
    EXPECT_TRUE(shown.answered);
    EXPECT_EQ(shown.text, QStringLiteral("Ответ"));
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0].bytes, Bytes("\xCF\xF0\xE8\xE2\xE5\xF2"));
}

TEST_F(ExchangeShownTest, NoAnswerShowsError) {
    const ExchangeShown shown = Run(QStringLiteral("ping"));
    EXPECT_FALSE(shown.answered);
    EXPECT_EQ(shown.text, QStringLiteral("ERROR!"));
}

TEST_F(ExchangeShownTest, AnAnswerThatReadsErrorIsStillAnAnswer) {
    fake.QueueDatagram(Bytes("ERROR!"), 0, Device);
    const ExchangeShown shown = Run(QStringLiteral("ping"));
    EXPECT_TRUE(shown.answered);
    EXPECT_EQ(shown.text, QStringLiteral("ERROR!"));
}

TEST_F(ExchangeShownTest, AnInvalidAddressSendsNothingAndShowsError) {
    const ExchangeShown shown =
        RunExchangeTest(fake.platform, QStringLiteral("198.18.0"), QStringLiteral("ping"),
                        ControlCharacters::AsTheyCame);
    EXPECT_FALSE(shown.answered);
    EXPECT_EQ(shown.text, QStringLiteral("ERROR!"));
    EXPECT_TRUE(fake.sent.empty());
}

TEST_F(ExchangeShownTest, AFailedSocketRaisesAsTheExchangeDoes) {
    fake.socketFails = true;
    EXPECT_THROW(Run(QStringLiteral("ping")), Exception);
}

struct ControlCase {
    const char* name;
    std::string reply;
    QString kept;
    QString replaced;
};

class ExchangeControlCharacters : public ExchangeShownTest,
                                  public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ExchangeControlCharacters, AreKeptForTheWindowAndReplacedForATerminal) {
    fake.QueueDatagram(Bytes(GetParam().reply), 0, Device);
    fake.QueueDatagram(Bytes(GetParam().reply), 0, Device);
    EXPECT_EQ(Run(QStringLiteral("x"), ControlCharacters::AsTheyCame).text, GetParam().kept);
    EXPECT_EQ(Run(QStringLiteral("x"), ControlCharacters::Replaced).text, GetParam().replaced);
    EXPECT_EQ(ReplaceControlCharacters(GetParam().kept), GetParam().replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeControlCharacters,
    ::testing::Values(ControlCase{"Plain", "ok 1", "ok 1", "ok 1"},
                      ControlCase{"TabStays", "a\tb", "a\tb", "a\tb"},
                      ControlCase{"EscapeAndBell", "\x1b[2J\x07", "\x1b[2J\x07", "?[2J?"},
                      ControlCase{"LineBreaks", "a\r\nb", "a\r\nb", "a??b"},
                      ControlCase{"Delete", "a\x7f", "a\x7f", "a?"},
                      ControlCase{"Cyrillic", "\xDF", QStringLiteral("Я"), QStringLiteral("Я")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvaro
