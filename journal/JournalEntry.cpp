/*
 * Turns journal entries into single compact JSON lines and back, reads and writes the UTC time
 * text, and answers look-ups over paired records. EncodeEntry picks the write or outcome layout by
 * the variant's alternative. DecodeEntry's helpers throw Bad at the first field that fails, and
 * DecodeEntry catches it and turns it into an empty result with the reason. PairEntries attaches
 * each outcome to the latest earlier write of its id. The other look-ups walk those records in
 * file order, some from the end so that the latest write wins.
 */
#include "JournalEntry.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <iterator>

namespace kelvaro::journal {
namespace {

constexpr char TypeWrite[] = "write";
constexpr char TypeOutcome[] = "outcome";

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Empty text is written as JSON null, and TextOrEmpty reads null or an absent key back as empty,
// so optional text fields round-trip.
QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(text));
}

// flags is written as a plain number; DecodeParameters takes it back only as a whole number from 0
// to 255.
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

// Throws Bad when the key is absent, null or of any non-string kind; an empty string is accepted.
std::string NeedText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw Bad{std::string("\"") + key + "\" is missing or not text"};
    return v.toString().toStdString();
}

// An absent key and null both read as empty; any other non-string value is an error, so a number
// in an optional text field still fails the line.
std::string TextOrEmpty(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw Bad{std::string("\"") + key + "\" is not text"};
    return v.toString().toStdString();
}

// Fails with one message when the text is missing and another when ParseAddress rejects it.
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

// Fields are read in a fixed order, so when several are wrong the message names the first of them;
// run_id, undoes and replaces may be absent or null.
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
    // Every element must be text; one non-text element rejects the whole line rather than being
    // skipped.
    for (const QJsonValue& name : interfaces.toArray()) {
        if (!name.isString()) throw Bad{"\"interfaces\" holds something other than text"};
        w.interfaces.push_back(name.toString().toStdString());
    }
    w.previous = DecodeParameters(o, "previous");
    w.requested = DecodeParameters(o, "requested");
    w.undoes = TextOrEmpty(o, "undoes");
    w.replaces = TextOrEmpty(o, "replaces");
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
    // read_back may be absent or null, which leaves readBack empty; when present it must be a
    // complete parameter object.
    if (!readBack.isUndefined() && !readBack.isNull())
        e.readBack = DecodeParameters(o, "read_back");
    e.detail = TextOrEmpty(o, "detail");
    return e;
}

// A write with no outcome yet counts as possibly sent, since writes are journalled before their
// request leaves; only an explicit not_sent rules it out.
bool MayHaveReached(const JournalRecord& record) {
    return !record.outcome || record.outcome->outcome != Outcome::NotSent;
}

}  // namespace

// Built from the three after-reboot addresses that DeviceRecord reads and the raw SavedFlags byte,
// unmasked.
IpParameters SavedParameters(const ConfigDatagram& record) {
    const DeviceRecord r(record);
    return {r.AfterRebootIp(), r.AfterRebootMask(), r.AfterRebootGateway(),
            record[field::SavedFlags]};
}

// id, time, user, host, runId, interfaces, undoes and replaces stay empty here for the caller or
// the journal to fill. The MAC is the six bytes at field::MacAddress of the device's reply, not of
// the request.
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
    // Reached only for a value outside the four named outcomes.
    return "";
}

// Tries each outcome's name in turn, so the accepted names are exactly those OutcomeName returns,
// compared case-sensitively: "Verified" fails.
std::optional<Outcome> ParseOutcome(std::string_view name) {
    for (Outcome o : {Outcome::Verified, Outcome::NotVerified, Outcome::Written, Outcome::NotSent})
        if (name == OutcomeName(o)) return o;
    return std::nullopt;
}

// Optional text is written as null rather than left out, so every write line carries the same
// keys; replaces is the exception and appears only when set.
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
        if (!w->replaces.empty()) o.insert(QLatin1String("replaces"), Text(w->replaces));
    } else {
        // The variant has only these two alternatives and the write case was taken above, so this
        // std::get always finds an outcome.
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

// Parse errors and shape errors share one path: each throws Bad inside the try, and the catch
// fills why when it is given and returns nothing. Exceptions other than Bad pass through to the
// caller.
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
        // The type key chooses the decoder; any other value, including a different case, is
        // refused with the value quoted.
        if (type == TypeWrite) return Entry{DecodeWrite(o)};
        if (type == TypeOutcome) return Entry{DecodeOutcome(o)};
        throw Bad{"unknown type \"" + type + "\""};
    } catch (const Bad& bad) {
        if (why != nullptr) *why = bad.why;
        return std::nullopt;
    }
}

namespace {
// UTC itself, which ISO dates write as "Z". From Qt 6.5 on that is the light-weight zone, and the
// time-spec forms are deprecated; QTimeZone::utc() would be a named zone, written "+00:00".
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
const QTimeZone Utc{QTimeZone::UTC};
#else
constexpr Qt::TimeSpec Utc = Qt::UTC;
#endif
}  // namespace

// Example: 0 gives "1970-01-01T00:00:00.000Z", milliseconds always three digits.
std::string FormatUtcTime(std::int64_t msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Utc)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    // The forms the journal and the history filters use, and only those: Qt's ISO reader would
    // also take offsets, other fractions and 24:00, and read a time without "Z" as local.
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    // In a shape, d stands for one digit and every other character must match as is. The trailing
    // Z is already gone, so "2026-12-16T10:20Z" fits the second shape.
    static constexpr std::string_view Shapes[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd",
                                                  "dddd-dd-ddTdd:dd:dd", "dddd-dd-ddTdd:dd:dd.ddd"};
    const auto fits = [&](std::string_view shape) {
        return shape.size() == text.size() &&
               std::equal(shape.begin(), shape.end(), text.begin(), [](char s, char c) {
                   return s == 'd' ? (c >= '0' && c <= '9') : s == c;
               });
    };
    if (std::none_of(std::begin(Shapes), std::end(Shapes), fits)) return std::nullopt;
    const QString whole = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const QString datePart = whole.left(10);
    // A date alone reads as midnight; mid(11) skips the 'T' at index 10.
    const QString timePart = whole.size() > 10 ? whole.mid(11) : QStringLiteral("00:00");
    const QDate date = QDate::fromString(datePart, Qt::ISODate);
    const QTime time = QTime::fromString(timePart, Qt::ISODateWithMs);
    // Written back the same way, or it was no real date or time (30 February, 24:00).
    const QString timeShape = timePart.size() == 5   ? QStringLiteral("HH:mm")
                              : timePart.size() == 8 ? QStringLiteral("HH:mm:ss")
                                                     : QStringLiteral("HH:mm:ss.zzz");
    if (!date.isValid() || !time.isValid() || date.toString(Qt::ISODate) != datePart ||
        time.toString(timeShape) != timePart)
        return std::nullopt;
    // The date and time are taken as UTC whatever the machine's zone, so "2026-12-16" is 00:00 UTC
    // that day.
    return QDateTime(date, time, Utc).toMSecsSinceEpoch();
}

// On the same scale that FormatUtcTime takes and ParseUtcTime returns.
std::int64_t NowUtcMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Writes become records as they are met. Each outcome is looked for from the newest record
// backwards, so it pairs with the latest earlier write of its id.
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
        // An outcome with no earlier write is dropped, and a later outcome for an already paired
        // write is ignored. Example: write A, outcome A verified, outcome A not_sent leaves A
        // verified.
        if (write != records.rend() && !write->outcome) write->outcome = outcome;
    }
    return records;
}

// Searched from the end, so when ids repeat the latest write is returned.
const JournalRecord* FindRecord(const std::vector<JournalRecord>& records, std::string_view id) {
    const auto found = std::find_if(records.rbegin(), records.rend(),
                                    [&](const JournalRecord& r) { return r.write.id == id; });
    if (found != records.rend()) return &*found;
    // Prefix matching needs at least ShortIdLength characters; a shorter text that is not a whole
    // id finds nothing.
    if (id.size() < ShortIdLength) return nullptr;
    // A shortened id names one write or none: two ids that begin alike make it ambiguous.
    const JournalRecord* only = nullptr;
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->write.id.size() > id.size() && r->write.id.compare(0, id.size(), id) == 0) {
            if (only != nullptr && only->write.id != r->write.id) return nullptr;
            if (only == nullptr) only = &*r;  // the latest, as for a whole id
        }
    return only;
}

const JournalRecord* LastRecord(const std::vector<JournalRecord>& records) {
    // The last in file order, which is the write appended most recently.
    return records.empty() ? nullptr : &records.back();
}

std::vector<const JournalRecord*> RunRecords(const std::vector<JournalRecord>& records,
                                             std::string_view runId) {
    std::vector<const JournalRecord*> run;
    // An empty run id matches nothing, though single writes carry an empty runId.
    if (runId.empty()) return run;
    for (const JournalRecord& r : records)
        if (r.write.runId == runId) run.push_back(&r);
    return run;
}

// record is found by address, not by id, so it must be an element of records itself; a copy of one
// yields null.
const JournalRecord* WrittenAgainAfter(const std::vector<JournalRecord>& records,
                                       const JournalRecord& record) {
    const auto self = std::find_if(records.begin(), records.end(),
                                   [&](const JournalRecord& r) { return &r == &record; });
    if (self == records.end()) return nullptr;
    // Only records after record's position are searched, and a later write whose outcome is
    // not_sent is passed over.
    const auto later = std::find_if(std::next(self), records.end(), [&](const JournalRecord& r) {
        return r.write.mac == record.write.mac && MayHaveReached(r);
    });
    return later == records.end() ? nullptr : &*later;
}

const JournalRecord* UndoneBy(const std::vector<JournalRecord>& records, std::string_view id) {
    const auto undo = std::find_if(records.begin(), records.end(), [&](const JournalRecord& r) {
        // An empty id matches nothing, since every write that undoes nothing has an empty undoes.
        return !id.empty() && r.write.undoes == id && MayHaveReached(r);
    });
    return undo == records.end() ? nullptr : &*undo;
}

}  // namespace kelvaro::journal
