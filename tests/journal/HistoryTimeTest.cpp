// The times a reader types to narrow the journal to a span, read in UTC as of a fixed "now"
// (2026-12-16T10:20:30.250Z): every form taken, and the neighbours refused with a line saying
// how to write them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <optional>
#include <string>

#include "HistoryTime.h"

namespace kelvaro::journal {
namespace {

std::int64_t Utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

const std::int64_t Now = Utc("2026-12-16T10:20:30.250Z");

struct TakenCase {
    const char* text;
    const char* at;      // the moment, or the midnight a day begins with
    const char* dayEnd;  // a day's end, or null for a moment
};

class SpanTimeTakenTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(SpanTimeTakenTest, ReadsTheMomentOrTheDay) {
    const TakenCase& c = GetParam();
    std::string problem;
    const auto time = ParseSpanTime(c.text, true, Now, &problem);
    ASSERT_TRUE(time.has_value()) << problem;
    EXPECT_EQ(time->ms, Utc(c.at));
    EXPECT_EQ(time->dayEndMs, c.dayEnd ? std::optional(Utc(c.dayEnd)) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SpanTimeTakenTest,
    ::testing::Values(TakenCase{"2026-12-01", "2026-12-01T00:00:00Z", "2026-12-02T00:00:00Z"},
                      TakenCase{"2026-12-01T08:05", "2026-12-01T08:05:00Z", nullptr},
                      TakenCase{"2026-12-01 08:05:07.5", "2026-12-01T08:05:07.500Z", nullptr},
                      TakenCase{"2026-12-01T08:05+01:30", "2026-12-01T06:35:00Z", nullptr},
                      TakenCase{"2026-12-01T08:05Z", "2026-12-01T08:05:00Z", nullptr},
                      TakenCase{"today", "2026-12-16T00:00:00Z", "2026-12-17T00:00:00Z"},
                      TakenCase{"yesterday", "2026-12-15T00:00:00Z", "2026-12-16T00:00:00Z"},
                      TakenCase{"now", "2026-12-16T10:20:30.250Z", nullptr},
                      TakenCase{"-2h", "2026-12-16T08:20:30.250Z", nullptr},
                      TakenCase{"-30m", "2026-12-16T09:50:30.250Z", nullptr},
                      TakenCase{"-30min", "2026-12-16T09:50:30.250Z", nullptr},
                      TakenCase{"-1d", "2026-12-15T10:20:30.250Z", nullptr},
                      TakenCase{"-90s", "2026-12-16T10:19:00.250Z", nullptr},
                      TakenCase{"+1h", "2026-12-16T11:20:30.250Z", nullptr},
                      TakenCase{"-0s", "2026-12-16T10:20:30.250Z", nullptr}));

struct RefusedCase {
    const char* text;
    const char* says;  // a part of the line that tells how to write it
};

class SpanTimeRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SpanTimeRefusedTest, RefusesWithOneLineSayingHowToWriteIt) {
    const RefusedCase& c = GetParam();
    std::string problem;
    EXPECT_FALSE(ParseSpanTime(c.text, true, Now, &problem).has_value());
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, SpanTimeRefusedTest,
    ::testing::Values(RefusedCase{"-2", "write -2h, -2m or -2d"},
                      RefusedCase{"-2M", "could be minutes or months: write -2m"},
                      RefusedCase{"2h", "like 2026-12-16"},
                      RefusedCase{"-2x", "write s, m, h or d"},
                      RefusedCase{"-h", "like 2026-12-16"},
                      RefusedCase{"01/02/2026", "write the date as year-month-day"},
                      RefusedCase{"16.12.2026", "write the date as year-month-day"},
                      RefusedCase{"2026-13-01", "like 2026-12-16"},
                      RefusedCase{"2026-12-01T24:00", "like 2026-12-16"},
                      RefusedCase{"2026-12-01T08:05+24:00", "like 2026-12-16"},
                      RefusedCase{"Today", "like 2026-12-16"}, RefusedCase{"", "write one like"},
                      RefusedCase{"-999999999d", "reaches too far"},
                      RefusedCase{"-99999999d", "reaches too far"}));

// "today" is the day of now where the reader is: a moment just after midnight UTC is still the
// day before in a zone behind UTC, which a local reading follows.
TEST(SpanTime, TodayIsTheDayOfNowInTheZoneRead) {
    const std::int64_t justAfter = Utc("2026-12-16T00:10:00Z");
    const auto utc = ParseSpanTime("today", true, justAfter);
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(utc->ms, Utc("2026-12-16T00:00:00Z"));
    const auto yesterday = ParseSpanTime("yesterday", true, justAfter);
    ASSERT_TRUE(yesterday.has_value());
    EXPECT_EQ(yesterday->dayEndMs, utc->ms);
}

}  // namespace
}  // namespace kelvaro::journal
