// The journal's line reader. Three modes, by the input's first byte (mod 3):
//
// 0: a round trip. The input describes entries (per entry: a kind byte, then its fields' bytes):
// writes with fresh ids and outcomes naming any id, texts of arbitrary bytes (as valid UTF-8),
// times as milliseconds over years 1 to 9999. Each entry, encoded, is one line that decodes to the
// same entry; each time, written, reads back as the same milliseconds; and pairing the decoded
// entries gives each write, in order, the first outcome of its id that follows it.
//
// 1: the rest is one line of arbitrary bytes. Decoding must end without a crash; an entry it
// yields encodes to one line that decodes to the same entry again.
//
// 2: the rest is a time text. Reading must end without a crash; a time it yields writes back as
// text that reads as the same time.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "JournalEntry.h"

using namespace kelvaro;
using namespace kelvaro::journal;

namespace {

// 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z: what four year digits hold.
constexpr std::int64_t EarliestMs = -62135596800000;
constexpr std::int64_t LatestMs = 253402300799999;

std::string TextFrom(fuzz::InputReader& input) {
    const std::vector<std::uint8_t> bytes = input.Bytes(input.Byte() % 16);
    // JSON holds Unicode text: what the journal is given is always valid UTF-8.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()))
        .toStdString();
}

std::int64_t MsFrom(fuzz::InputReader& input) {
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i) raw = raw << 8 | input.Byte();
    const std::uint64_t span = static_cast<std::uint64_t>(LatestMs - EarliestMs) + 1;
    return EarliestMs + static_cast<std::int64_t>(raw % span);
}

IpParameters ParametersFrom(fuzz::InputReader& input) {
    IpParameters p;
    for (auto& b : p.ip) b = input.Byte();
    for (auto& b : p.mask) b = input.Byte();
    for (auto& b : p.gateway) b = input.Byte();
    p.flags = input.Byte();
    return p;
}

std::string IdOf(std::size_t n) { return "id" + std::to_string(n); }

void CheckTime(std::int64_t ms) {
    const std::string text = FormatUtcTime(ms);
    FUZZ_CHECK(text.size() == 24 && text.back() == 'Z');
    FUZZ_CHECK(ParseUtcTime(text) == std::optional<std::int64_t>(ms));
}

// The entry as its line reads back: the same entry.
Entry CheckRoundTrip(const Entry& entry) {
    const std::string line = EncodeEntry(entry);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    std::optional<Entry> back = DecodeEntry(line);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == entry);
    return std::move(*back);
}

void RoundTrips(fuzz::InputReader& input) {
    std::vector<Entry> decoded;
    std::size_t writes = 0;
    constexpr std::size_t MaxEntries = 8;
    while (!input.Empty() && decoded.size() < MaxEntries) {
        const std::uint8_t kind = input.Byte();
        const std::int64_t ms = MsFrom(input);
        CheckTime(ms);
        Entry entry;
        if ((kind & 1) == 0) {
            WriteEntry w;
            w.id = IdOf(writes++);
            w.time = FormatUtcTime(ms);
            w.tool = TextFrom(input);
            w.command = TextFrom(input);
            if (kind & 2) w.runId = TextFrom(input);
            w.user = TextFrom(input);
            w.host = TextFrom(input);
            for (auto& b : w.mac) b = input.Byte();
            for (int i = input.Byte() % 3; i > 0; --i) w.interfaces.push_back(TextFrom(input));
            w.previous = ParametersFrom(input);
            w.requested = ParametersFrom(input);
            if (kind & 4) w.undoes = TextFrom(input);
            entry = w;
        } else {
            OutcomeEntry o;
            // Any id so far, or one of a write still to come (its outcome then comes too early).
            o.id = IdOf(input.Byte() % (writes + 2));
            o.time = FormatUtcTime(ms);
            o.outcome = static_cast<Outcome>((kind >> 1) % 4);
            if (kind & 8) o.readBack = ParametersFrom(input);
            o.detail = TextFrom(input);
            entry = o;
        }
        decoded.push_back(CheckRoundTrip(entry));
    }

    // Each write, in file order, with the first outcome of its id after it; ids are unique here.
    const std::vector<JournalRecord> records = PairEntries(decoded);
    FUZZ_CHECK(records.size() == writes);
    std::size_t n = 0;
    for (std::size_t at = 0; at < decoded.size(); ++at) {
        const auto* w = std::get_if<WriteEntry>(&decoded[at]);
        if (w == nullptr) continue;
        const JournalRecord& record = records[n++];
        FUZZ_CHECK(record.write == *w);
        std::optional<OutcomeEntry> expected;
        for (std::size_t later = at + 1; later < decoded.size() && !expected; ++later)
            if (const auto* o = std::get_if<OutcomeEntry>(&decoded[later]); o && o->id == w->id)
                expected = *o;
        FUZZ_CHECK(record.outcome == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const int mode = input.Byte() % 3;
    if (mode == 0) {
        RoundTrips(input);
        return 0;
    }
    const std::vector<std::uint8_t> bytes = input.Rest();
    const std::string text(bytes.begin(), bytes.end());
    if (mode == 1) {
        std::string why;
        const std::optional<Entry> entry = DecodeEntry(text, &why);
        if (!entry) {
            FUZZ_CHECK(!why.empty());
            return 0;
        }
        CheckRoundTrip(*entry);
        return 0;
    }
    if (const auto ms = ParseUtcTime(text)) {
        FUZZ_CHECK(ParseUtcTime(FormatUtcTime(*ms)) == ms);
    }
    return 0;
}
