/*
 * Reads the times a journal reader types, giving either a UTC millisecond moment or a day with its
 * end. ParseSpanTime first tries the fixed words, then a signed relative time through Relative. It
 * then refuses dates whose day and month could be swapped, and finally matches a year-first date
 * with an optional time and offset. A date alone goes through Day to get its two midnights. Every
 * refusal goes through Refuse, and most of them quote the input and list Forms. Dates and relative
 * times are held to the years 1970 through 9999.
 */
#include "HistoryTime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <limits>

namespace kelvaro::journal {

namespace {

constexpr const char* Forms =
    "like 2026-12-16, 2026-12-16T10:20, 2026-12-16T10:20:30+01:00, today, yesterday, now, "
    "-2h, -30m or -1d";

// The years a relative time or a date may reach: no later than a journal's entries can be.
constexpr int FirstYear = 1970, LastYear = 9999;

// The reason is written only when the caller passed a place for it. The result is always nullopt,
// so callers can return the call directly.
std::optional<SpanTime> Refuse(std::string* problem, const std::string& why) {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
}

// Shows at most 40 bytes, with control bytes as '?', and appends "..." when the text is longer. A
// 50-byte text shows 40 bytes and then "...". The cut counts bytes, so a multi-byte character can
// be split.
std::string Quoted(std::string_view text) {
    std::string shown;
    for (const char c : text.substr(0, 40))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (text.size() > 40) shown += "...";
    return "'" + shown + "'";
}

QTimeZone Zone(bool utc) { return utc ? QTimeZone::utc() : QTimeZone::systemTimeZone(); }

// A day by its date: its first moment and the first moment of the next (a day a clock change
// shortens or lengthens keeps its own length; a midnight the change skips starts at the first
// moment there is).
std::optional<SpanTime> Day(const QDate& date, bool utc) {
    // The years are checked before the zone is asked for midnights.
    if (!date.isValid() || date.year() < FirstYear || date.year() > LastYear) return std::nullopt;
    const QTimeZone zone = Zone(utc);
    // The end is the next day's start, so a day that a clock change shortens or lengthens spans 23
    // or 25 hours.
    const QDateTime start = date.startOfDay(zone), end = date.addDays(1).startOfDay(zone);
    if (!start.isValid() || !end.isValid()) return std::nullopt;
    return SpanTime{start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
}

// "-2h", "+30m", "-1d", "-90s": a count and one unit, a sign first.
std::optional<SpanTime> Relative(std::string_view text, std::int64_t nowMs, std::string* problem) {
    // Called only when the first character is '-' or '+', so the text is non-empty and substr(1)
    // is in range; '+' reaches forward from now.
    const bool back = text.front() == '-';
    std::string_view rest = text.substr(1);
    std::int64_t count = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        // A ninth digit is refused before it is added, so at most nine digits are read. The
        // largest span, 999999999 days times 86400000 ms, is about 8.6e16 and fits in int64.
        if (digits == 9) return Refuse(problem, Quoted(text) + " reaches too far; " + Forms);
        count = count * 10 + (rest[digits] - '0');
        ++digits;
    }
    if (digits == 0) return Refuse(problem, Quoted(text) + " is no time " + std::string(Forms));
    const std::string_view unit = rest.substr(digits);
    std::int64_t perUnit = 0;
    if (unit == "s")
        perUnit = 1000;
    else if (unit == "m" || unit == "min")
        perUnit = 60'000;
    else if (unit == "h")
        perUnit = 3'600'000;
    else if (unit == "d")
        perUnit = 86'400'000;
    else if (unit.empty())
        return Refuse(problem, Quoted(text) + " has no unit: write " + std::string(text) + "h, " +
                                   std::string(text) + "m or " + std::string(text) + "d");
    else if (unit == "M")
        return Refuse(problem, Quoted(text) + " could be minutes or months: write " +
                                   std::string(text.substr(0, 1 + digits)) +
                                   "m for minutes, or a date for months");
    else
        return Refuse(problem,
                      Quoted(text) + " has an unknown unit: write s, m, h or d, " + "like -2h");
    // For "-2h": count 2 times 3600000 gives 7200000 ms before nowMs.
    const std::int64_t span = count * perUnit;
    const std::int64_t ms = back ? nowMs - span : nowMs + span;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    // The year is taken in UTC, so the limit does not depend on the reader's zone.
    if (at.date().year() < FirstYear || at.date().year() > LastYear)
        return Refuse(problem, Quoted(text) + " reaches too far; " + Forms);
    return SpanTime{ms, std::nullopt};
}

}  // namespace

std::optional<SpanTime> ParseSpanTime(std::string_view text, bool utc, std::int64_t nowMs,
                                      std::string* problem) {
    if (text.empty()) return Refuse(problem, std::string("an empty time; write one ") + Forms);
    if (text == "now") return SpanTime{nowMs, std::nullopt};
    if (text == "today" || text == "yesterday") {
        // "Today" is the date of nowMs in the chosen zone. Just after local midnight, the local
        // date and the UTC date can differ.
        const QDate date = QDateTime::fromMSecsSinceEpoch(nowMs, Zone(utc)).date();
        const auto day = Day(text == "today" ? date : date.addDays(-1), utc);
        // Only the 1970–9999 year limit or a zone that yields no midnight can fail here.
        if (!day) return Refuse(problem, Quoted(text) + " falls outside the years a journal holds");
        return day;
    }
    if (text.front() == '-' || text.front() == '+') return Relative(text, nowMs, problem);

    const QString typed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Day and month in either order: refused, not guessed.
    static const QRegularExpression other(
        QStringLiteral("^\\d{1,2}[./]\\d{1,2}[./]\\d{2,4}(?:[T ].*)?$"));
    // Texts such as "16.12.2026" or "1/2/26 10:00" are caught here, before the year-first form is
    // tried.
    if (other.match(typed).hasMatch())
        return Refuse(problem, Quoted(text) +
                                   " could be day/month or month/day: write the date as "
                                   "year-month-day, like 2026-12-16");
    // Group 1 is the date. Group 2 is HH:mm with optional :ss and a 1–3 digit fraction. Group 3 is
    // Z, ±HH:MM or ±HHMM, and an offset is accepted only after a time.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,3})?)?)(Z|[+-]\\d{2}:?"
        "\\d{2})?)?$"));
    const QRegularExpressionMatch match = form.match(typed);
    const std::string noTime = Quoted(text) + " is no time " + Forms;
    if (!match.hasMatch()) return Refuse(problem, noTime);
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    // QDate rejects dates like 2026-02-30. A four-digit year cannot pass 9999, so only the lower
    // bound needs a check.
    if (!date.isValid() || date.year() < FirstYear) return Refuse(problem, noTime);
    if (match.captured(2).isEmpty()) {
        const auto day = Day(date, utc);
        if (!day) return Refuse(problem, noTime);
        return day;
    }
    // A fraction of a second is tenths, hundredths or thousandths: ".5" is 500 ms.
    QString clock = match.captured(2);
    // Pads to HH:mm:ss.zzz: "10:20" becomes "10:20:00.000", and "10:20:30.5" becomes
    // "10:20:30.500".
    if (clock.size() == 5) clock += ":00";
    if (clock.size() == 8) clock += ".";
    while (clock.size() < 12) clock += '0';
    const QTime time = QTime::fromString(clock, "HH:mm:ss.zzz");
    // Values the pattern admits but the clock does not, such as "25:00", are refused here.
    if (!time.isValid()) return Refuse(problem, noTime);
    const QString zone = match.captured(3);
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time, Zone(utc));
        // A local time that a clock change skipped names no moment.
        if (!at.isValid() || at.time() != time)
            return Refuse(problem, Quoted(text) + " is skipped by a clock change here");
    } else if (zone == "Z") {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        QString digits = zone.mid(1);
        digits.remove(':');
        // "+01:30" and "+0130" both leave "0130", which gives 5400 seconds. "-05:00" gives -18000
        // seconds.
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59) return Refuse(problem, noTime);
        const int seconds = (hours * 3600 + minutes * 60) * (zone.front() == '-' ? -1 : 1);
        at = QDateTime(date, time, QTimeZone(seconds));
    }
    if (!at.isValid()) return Refuse(problem, noTime);
    return SpanTime{at.toMSecsSinceEpoch(), std::nullopt};
}

}  // namespace kelvaro::journal
