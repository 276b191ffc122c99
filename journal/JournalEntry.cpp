#include "JournalEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kelvaro::journal {
namespace {

constexpr char TypeWrite[] = "write";
constexpr char TypeOutcome[] = "outcome";

QString Text(const std::string& text) { return QString::fromStdString(text); }

QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(text));
}

QJsonObject EncodeParameters(const IpParameters& p) {
    return {{"ip", Text(FormatAddress(p.ip))},
            {"mask", Text(FormatAddress(p.mask))},
            {"gateway", Text(FormatAddress(p.gateway))},
            {"flags", static_cast<int>(p.flags)}};
}

// Reading fails at the first field that is missing or of the wrong kind; the message names it.
struct Bad {
    std::string why;
};

std::string NeedText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw Bad{std::string("\"") + key + "\" is missing or not text"};
    return v.toString().toStdString();
}

std::string TextOrEmpty(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw Bad{std::string("\"") + key + "\" is not text"};
    return v.toString().toStdString();
}

Ipv4Address NeedAddress(const QJsonObject& o, const char* key) {
    const auto address = ParseAddress(NeedText(o, key));
    if (!address) throw Bad{std::string("\"") + key + "\" is not a dotted quad"};
    return *address;
}

IpParameters DecodeParameters(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isObject()) throw Bad{std::string("\"") + key + "\" is missing or not an object"};
    const QJsonObject p = v.toObject();
    IpParameters parameters;
    parameters.ip = NeedAddress(p, "ip");
    parameters.mask = NeedAddress(p, "mask");
    parameters.gateway = NeedAddress(p, "gateway");
    const QJsonValue flags = p.value(QLatin1String("flags"));
    const double number = flags.toDouble(-1);
    if (!flags.isDouble() || number < 0 || number > 255 || number != static_cast<int>(number))
        throw Bad{std::string("\"") + key + ".flags\" is not a byte"};
    parameters.flags = static_cast<std::uint8_t>(number);
    return parameters;
}

WriteEntry DecodeWrite(const QJsonObject& o) {
    WriteEntry w;
    w.id = NeedText(o, "id");
    w.time = NeedText(o, "time");
    w.tool = NeedText(o, "tool");
    w.command = NeedText(o, "command");
    w.runId = TextOrEmpty(o, "run_id");
    w.user = NeedText(o, "user");
    w.host = NeedText(o, "host");
    const auto mac = ParseMacAddress(NeedText(o, "mac"));
    if (!mac) throw Bad{"\"mac\" is not a MAC address"};
    w.mac = *mac;
    const QJsonValue interfaces = o.value(QLatin1String("interfaces"));
    if (!interfaces.isArray()) throw Bad{"\"interfaces\" is missing or not a list"};
    for (const QJsonValue& name : interfaces.toArray()) {
        if (!name.isString()) throw Bad{"\"interfaces\" holds something other than text"};
        w.interfaces.push_back(name.toString().toStdString());
    }
    w.previous = DecodeParameters(o, "previous");
    w.requested = DecodeParameters(o, "requested");
    w.undoes = TextOrEmpty(o, "undoes");
    return w;
}

OutcomeEntry DecodeOutcome(const QJsonObject& o) {
    OutcomeEntry e;
    e.id = NeedText(o, "id");
    e.time = NeedText(o, "time");
    const auto outcome = ParseOutcome(NeedText(o, "outcome"));
    if (!outcome) throw Bad{"\"outcome\" is not one of the known outcomes"};
    e.outcome = *outcome;
    const QJsonValue readBack = o.value(QLatin1String("read_back"));
    if (!readBack.isUndefined() && !readBack.isNull())
        e.readBack = DecodeParameters(o, "read_back");
    e.detail = TextOrEmpty(o, "detail");
    return e;
}

bool MayHaveReached(const JournalRecord& record) {
    return !record.outcome || record.outcome->outcome != Outcome::NotSent;
}

// Exactly `count` decimal digits at `at`; advances past them.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

IpParameters SavedParameters(const ConfigDatagram& record) {
    IpParameters p;
    std::copy_n(record.begin() + field::SavedIp, 4, p.ip.begin());
    std::copy_n(record.begin() + field::SavedMask, 4, p.mask.begin());
    std::copy_n(record.begin() + field::SavedGateway, 4, p.gateway.begin());
    p.flags = record[field::SavedFlags];
    return p;
}

WriteEntry MakeWriteEntry(std::string tool, std::string command, const ConfigDatagram& device,
                          const ConfigDatagram& request) {
    WriteEntry entry;
    entry.tool = std::move(tool);
    entry.command = std::move(command);
    std::copy_n(device.begin() + field::MacAddress, 6, entry.mac.begin());
    entry.previous = SavedParameters(device);
    entry.requested = SavedParameters(request);
    return entry;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Verified:
            return "verified";
        case Outcome::NotVerified:
            return "not_verified";
        case Outcome::Written:
            return "written";
        case Outcome::NotSent:
            return "not_sent";
    }
    return "";
}

std::optional<Outcome> ParseOutcome(std::string_view name) {
    for (Outcome o : {Outcome::Verified, Outcome::NotVerified, Outcome::Written, Outcome::NotSent})
        if (name == OutcomeName(o)) return o;
    return std::nullopt;
}

std::string EncodeEntry(const Entry& entry) {
    QJsonObject o;
    if (const auto* w = std::get_if<WriteEntry>(&entry)) {
        QJsonArray interfaces;
        for (const std::string& name : w->interfaces) interfaces.append(Text(name));
        o = {{"type", TypeWrite},
             {"id", Text(w->id)},
             {"time", Text(w->time)},
             {"tool", Text(w->tool)},
             {"command", Text(w->command)},
             {"run_id", TextOrNull(w->runId)},
             {"user", Text(w->user)},
             {"host", Text(w->host)},
             {"mac", Text(FormatMacAddress(w->mac))},
             {"interfaces", interfaces},
             {"previous", EncodeParameters(w->previous)},
             {"requested", EncodeParameters(w->requested)},
             {"undoes", TextOrNull(w->undoes)}};
    } else {
        const auto& e = std::get<OutcomeEntry>(entry);
        o = {{"type", TypeOutcome},
             {"id", Text(e.id)},
             {"time", Text(e.time)},
             {"outcome", OutcomeName(e.outcome)},
             {"read_back", e.readBack ? QJsonValue(EncodeParameters(*e.readBack))
                                      : QJsonValue(QJsonValue::Null)},
             {"detail", TextOrNull(e.detail)}};
    }
    // Compact JSON escapes every control character, so an entry never spans two lines.
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<Entry> DecodeEntry(std::string_view line, std::string* why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    try {
        if (error.error != QJsonParseError::NoError)
            throw Bad{"not JSON (" + error.errorString().toStdString() + ")"};
        if (!document.isObject()) throw Bad{"not a JSON object"};
        const QJsonObject o = document.object();
        const std::string type = NeedText(o, "type");
        if (type == TypeWrite) return Entry{DecodeWrite(o)};
        if (type == TypeOutcome) return Entry{DecodeOutcome(o)};
        throw Bad{"unknown type \"" + type + "\""};
    } catch (const Bad& bad) {
        if (why != nullptr) *why = bad.why;
        return std::nullopt;
    }
}

std::string FormatUtcTime(std::int64_t msSinceEpoch) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds{msSinceEpoch}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto y = Digits(text, at, 4);
    if (!y || !Expect(text, at, '-')) return std::nullopt;
    const auto mo = Digits(text, at, 2);
    if (!mo || !Expect(text, at, '-')) return std::nullopt;
    const auto d = Digits(text, at, 2);
    if (!d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    if (Expect(text, at, 'T')) {
        const auto h = Digits(text, at, 2);
        if (!h || !Expect(text, at, ':')) return std::nullopt;
        const auto mi = Digits(text, at, 2);
        if (!mi) return std::nullopt;
        hour = *h;
        minute = *mi;
        if (Expect(text, at, ':')) {
            const auto s = Digits(text, at, 2);
            if (!s) return std::nullopt;
            second = *s;
            if (Expect(text, at, '.')) {
                const auto ms = Digits(text, at, 3);
                if (!ms) return std::nullopt;
                millisecond = *ms;
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    Expect(text, at, 'Z');
    if (at != text.size()) return std::nullopt;
    const auto time = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} +
                      milliseconds{millisecond};
    return time_point_cast<milliseconds>(time).time_since_epoch().count();
}

std::int64_t NowUtcMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<JournalRecord> PairEntries(const std::vector<Entry>& entries) {
    std::vector<JournalRecord> records;
    for (const Entry& entry : entries) {
        if (const auto* w = std::get_if<WriteEntry>(&entry)) {
            records.push_back({*w, std::nullopt});
            continue;
        }
        const auto& outcome = std::get<OutcomeEntry>(entry);
        // The latest write of this id; ids are random, so a repeat is another program's bug.
        const auto write = std::find_if(records.rbegin(), records.rend(),
                                        [&](const auto& r) { return r.write.id == outcome.id; });
        if (write != records.rend() && !write->outcome) write->outcome = outcome;
    }
    return records;
}

const JournalRecord* FindRecord(const std::vector<JournalRecord>& records, std::string_view id) {
    const auto found = std::find_if(records.rbegin(), records.rend(),
                                    [&](const JournalRecord& r) { return r.write.id == id; });
    if (found != records.rend()) return &*found;
    if (id.size() < ShortIdLength) return nullptr;
    // A shortened id names one write or none: two ids that begin alike make it ambiguous.
    const JournalRecord* only = nullptr;
    for (const JournalRecord& r : records)
        if (r.write.id.size() > id.size() && r.write.id.compare(0, id.size(), id) == 0) {
            if (only != nullptr && only->write.id != r.write.id) return nullptr;
            if (only == nullptr) only = &r;
        }
    return only;
}

const JournalRecord* LastRecord(const std::vector<JournalRecord>& records) {
    return records.empty() ? nullptr : &records.back();
}

std::vector<const JournalRecord*> RunRecords(const std::vector<JournalRecord>& records,
                                             std::string_view runId) {
    std::vector<const JournalRecord*> run;
    if (runId.empty()) return run;
    for (const JournalRecord& r : records)
        if (r.write.runId == runId) run.push_back(&r);
    return run;
}

const JournalRecord* WrittenAgainAfter(const std::vector<JournalRecord>& records,
                                       const JournalRecord& record) {
    const auto self = std::find_if(records.begin(), records.end(),
                                   [&](const JournalRecord& r) { return &r == &record; });
    if (self == records.end()) return nullptr;
    const auto later = std::find_if(std::next(self), records.end(), [&](const JournalRecord& r) {
        return r.write.mac == record.write.mac && MayHaveReached(r);
    });
    return later == records.end() ? nullptr : &*later;
}

const JournalRecord* UndoneBy(const std::vector<JournalRecord>& records, std::string_view id) {
    const auto undo = std::find_if(records.begin(), records.end(), [&](const JournalRecord& r) {
        return !id.empty() && r.write.undoes == id && MayHaveReached(r);
    });
    return undo == records.end() ? nullptr : &*undo;
}

}  // namespace kelvaro::journal
