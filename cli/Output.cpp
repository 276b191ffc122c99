/*
 * Turns records and table rows into the CLI's output formats (JSON arrays, JSON lines, CSV, TSV
 * and aligned terminal tables) and parses the durations and masks that commands share. Each format
 * makes cell text safe in its own way: JsonString replaces invalid UTF-8 and escapes control
 * bytes, CsvField and TsvField put an apostrophe before cells a spreadsheet would evaluate, and
 * ForTerminal masks control characters. Tables are laid out in two steps: FitTable decides from
 * column widths and a TableFit which columns show and which one is shortened, then TableLine pads
 * or cuts each row to that layout. FormatSearchTable builds the device listing on this, adding
 * notes for duplicate MACs and for after-reboot addresses reported by two devices.
 */
#include "Output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "AddressRules.h"

namespace kelvaro::cli {
// Bytes of the form 10xxxxxx are skipped, so "é" (C3 A9) counts once; wide and combining
// characters still count as one column each.
std::size_t DisplayWidth(const std::string& text) {
    // Counts UTF-8 lead bytes: one per character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

namespace {

// A sign followed only by digits, dots and commas, with at least one digit, such as "-12.5" or
// "+1,000", is a plain signed number; "-" alone or "-a" is not.
bool LooksLikeNumber(const std::string& text) {
    if (text.size() < 2) return false;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != '.' && c != ',')
            return false;
    }
    return (text[0] == '-' || text[0] == '+') && digits > 0;
}

// Text a spreadsheet evaluates when it opens the file.
bool LooksLikeFormula(const std::string& text) {
    if (text.empty()) return false;
    const char first = text.front();
    // A cell starting with =, +, -, @, tab or carriage return is treated as a formula unless it is
    // a signed number, so "-5" stays as written while "=1+1" and "-x" are defused.
    if (first != '=' && first != '+' && first != '-' && first != '@' && first != '\t' &&
        first != '\r')
        return false;
    return !LooksLikeNumber(text);
}

// The leading apostrophe makes a spreadsheet show the cell as text, so "=SUM(A1)" becomes
// "'=SUM(A1)"; CSV and TSV both apply it before their own quoting or replacing.
std::string Defused(const std::string& text) { return LooksLikeFormula(text) ? "'" + text : text; }

const Field* FindField(const Record& record, const std::string& key) {
    for (const Field& f : record)
        if (key == f.key) return &f;
    return nullptr;
}

// A nested record recurses through JsonObject; an empty NestedRecord and any alternative not
// listed here print as null.
std::string JsonValueText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return JsonString(*text);
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
    if (const auto* nested = std::get_if<NestedRecord>(&value))
        return *nested ? JsonObject(**nested) : "null";
    return "null";
}

}  // namespace

// Matching against FormatName keeps the accepted names and the printed names the same; the match
// is exact and case-sensitive, and an unknown name gives nullopt.
std::optional<Format> ParseFormat(std::string_view name) {
    for (Format f : {Format::Table, Format::Json, Format::Jsonl, Format::Csv, Format::Tsv})
        if (name == FormatName(f)) return f;
    return std::nullopt;
}

const char* FormatName(Format format) {
    switch (format) {
        case Format::Table:
            return "table";
        case Format::Json:
            return "json";
        case Format::Jsonl:
            return "jsonl";
        case Format::Csv:
            return "csv";
        case Format::Tsv:
            return "tsv";
    }
    return "";
}

std::string ForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 controls other than tab, and DEL, become "?", so text from a device cannot move the
        // cursor or change colours; all other bytes, invalid UTF-8 included, pass through
        // unchanged.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';  // a C1 control character, U+0080 to U+009F
            // C2 followed by 80..9F encodes one C1 control, so both bytes are consumed and a
            // single "?" replaces them.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CsvField(const std::string& text) {
    const std::string value = Defused(text);
    // A cell with none of , ; " CR LF is written bare; otherwise it is wrapped in quotes with each
    // quote doubled, so a"b becomes "a""b".
    if (value.find_first_of(",;\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string TsvField(const std::string& text) {
    std::string value = Defused(text);
    // TSV has no quoting, so tabs and line breaks become spaces: "a\tb" is written as "a b", and a
    // cell can never split a row or add a column.
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
        ' ');
    return value;
}

namespace {

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t least = 0;
    // ASCII is one byte. Leads C0 and C1 could only start overlong two-byte forms, and leads
    // F5..FF could only start code points above U+10FFFF, so the branches below reject them, along
    // with a stray continuation byte.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so the check never reads past
    // the end.
    if (at + length > text.size()) return 0;
    // The lead byte keeps its low 7 - length payload bits: for length 3, 0xFF >> 4 = 0x0F keeps
    // the four x bits of 1110xxxx.
    std::uint32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and the UTF-16
    // surrogates D800..DFFF are refused, so only well-formed UTF-8 is copied into the JSON.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            // A byte that is no UTF-8 (an interface name may hold any): JSON must stay valid.
            out += "\\ufffd";
            ++i;
            continue;
        }
        // Valid multibyte sequences are copied as they are; only single bytes reach the escaping
        // switch below.
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{c});
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Keys are written in record order and are not deduplicated, so a record holding two fields with
// the same key yields an object with that key twice.
std::string JsonObject(const Record& record) {
    std::string out = "{";
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) out += ", ";
        out += JsonString(record[i].key) + ": " + JsonValueText(record[i].value);
    }
    return out + "}";
}

Record Versioned(const char* shape, Record record) {
    // The schema field is put first, so it leads each JSON object and each CSV or TSV row.
    record.insert(record.begin(), Field{"schema", std::string(shape)});
    return record;
}

std::vector<Record> Versioned(const char* shape, std::vector<Record> records) {
    for (Record& record : records) record = Versioned(shape, std::move(record));
    return records;
}

// A nested record and an empty value both give empty text, so CSV and TSV show them as empty
// cells.
std::string PlainText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
    return "";
}

Record SelectFields(const Record& record, const std::vector<std::string>& keys) {
    Record selected;
    for (const std::string& key : keys) {
        const Field* f = FindField(record, key);
        // A key the record lacks is thrown as invalid_argument naming the key. The result follows
        // the order of keys, not of the record, and a repeated key repeats the column.
        if (f == nullptr) throw std::invalid_argument("no field " + key);
        selected.push_back(*f);
    }
    return selected;
}

namespace {

// CSV and TSV differ in their separator, their quoting and their line end only.
std::string FormatSeparated(const std::vector<std::string>& keys,
                            const std::vector<Record>& records, bool header, bool csv) {
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += csv ? ',' : '\t';
            out += csv ? CsvField(cells[i]) : TsvField(cells[i]);
        }
        // CSV lines end in CRLF, TSV lines in LF.
        out += csv ? "\r\n" : "\n";
    };
    // Header cells come from keys, but row cells come from each record's own fields, so the
    // columns line up only when every record holds exactly those keys in that order, as
    // SelectFields produces.
    if (header) line(keys);
    for (const Record& record : records) {
        std::vector<std::string> cells;
        for (const Field& f : record) cells.push_back(PlainText(f.value));
        line(cells);
    }
    return out;
}

}  // namespace

std::string FormatCsv(const std::vector<std::string>& keys, const std::vector<Record>& records,
                      bool header) {
    return FormatSeparated(keys, records, header, true);
}

std::string FormatTsv(const std::vector<std::string>& keys, const std::vector<Record>& records,
                      bool header) {
    return FormatSeparated(keys, records, header, false);
}

std::string FormatJson(const std::vector<Record>& records) {
    // An empty list prints "[]" on one line; otherwise each object gets its own indented line,
    // with a comma after every one but the last.
    if (records.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < records.size(); ++i)
        out += "  " + JsonObject(records[i]) + (i + 1 < records.size() ? ",\n" : "\n");
    return out + "]\n";
}

std::string FormatJsonLines(const std::vector<Record>& records) {
    std::string out;
    // One object per line with no enclosing array; no records give empty output.
    for (const Record& record : records) out += JsonObject(record) + "\n";
    return out;
}

namespace {

// The first `count` characters of `text`.
std::string Leading(const std::string& text, std::size_t count) {
    // The loop stops at the lead byte of the character at index count, so the result holds count
    // whole characters: for "héllo" and count 2 it returns "hé" (three bytes).
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, at);
}

// `text` in at most `width` characters, the mark included: cut after the last whole word that
// fits, or, when not even the first word does, the mark alone.
std::string Shortened(const std::string& text, std::size_t width, const std::string& mark) {
    // For "alpha beta gamma", width 10 and mark "…": room is the first 10 characters, "alpha
    // beta"; its last space is at 5, so kept is "alpha" and the result is "alpha …".
    if (DisplayWidth(text) <= width) return text;
    const std::size_t markWidth = DisplayWidth(mark);
    // When the width cannot hold more than the mark, the mark alone is shown, and a width of zero
    // shows nothing.
    if (width <= markWidth) return width == 0 ? "" : mark;
    const std::string room = Leading(text, width - markWidth + 1);
    std::size_t end = room.find_last_of(' ');
    // With no space in reach, or only one at the very start, no whole word fits and the mark
    // stands alone.
    if (end == std::string::npos || end == 0) return mark;
    std::string kept = room.substr(0, end);
    // Trailing spaces and , ; : are trimmed, so "a, b" cut after "a," shows "a …".
    kept.erase(kept.find_last_not_of(" ,;:") + 1);
    return kept + (kept.empty() ? "" : " ") + mark;
}

}  // namespace

std::string FitLine(const std::string& text, std::size_t width, const std::string& mark) {
    // A width of zero means no limit, and the text is returned whole.
    if (width == 0) return text;
    return Shortened(text, width, mark);
}

// Columns listed in fit.extras start hidden. While the shown columns are too wide, with the cut
// column counted at no more than 12, columns are hidden in fit.drop order. Next, each extra is
// shown again only if everything then fits at full width. Last, if the cut column is still shown
// and the line is still too wide, it gets whatever width the other columns and their gaps leave.
TableLayout FitTable(const std::vector<std::size_t>& widths, const TableFit& fit) {
    TableLayout layout{std::vector<bool>(widths.size(), true), widths, std::nullopt, fit.mark};
    for (std::size_t extra : fit.extras)
        if (extra < widths.size()) layout.shown[extra] = false;
    // A zero fit.width means there is no terminal width to fit: the extras stay hidden and nothing
    // is dropped or cut.
    if (fit.width == 0) return layout;
    const auto is = [](const std::optional<std::size_t>& c, std::size_t i) { return c && *c == i; };
    // The width of the shown columns, the cut column counted at its least.
    const std::size_t leastCut = 12;
    const auto need = [&](bool cutAtLeast) {
        std::size_t total = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (!layout.shown[i]) continue;
            total += cutAtLeast && is(fit.cut, i) ? std::min(widths[i], leastCut) : widths[i];
            ++count;
        }
        // Shown columns are separated by two spaces, so three columns 5, 8 and 4 wide need 17 + 4
        // = 21.
        return total + (count > 0 ? 2 * (count - 1) : 0);
    };
    for (std::size_t column : fit.drop) {
        // Dropping stops as soon as the line would fit with the cut column shortened to 12, so a
        // long cut column alone does not cost other columns.
        if (need(true) <= fit.width) break;
        if (column < widths.size()) layout.shown[column] = false;
    }
    for (std::size_t extra : fit.extras) {
        if (extra >= widths.size()) continue;
        layout.shown[extra] = true;
        // Each extra is tested in order with every column at full width, the cut column included,
        // so it comes back only when nothing would need cutting.
        if (need(false) > fit.width) layout.shown[extra] = false;
    }
    if (fit.cut && *fit.cut < widths.size() && layout.shown[*fit.cut] && need(false) > fit.width) {
        // others covers the other shown columns and all the gaps. For a width of 80 and others of
        // 70, the cut column gets 10; if others already exceed the width, it gets 0 and Shortened
        // prints nothing for it.
        const std::size_t others = need(false) - widths[*fit.cut];
        layout.widths[*fit.cut] = fit.width > others ? fit.width - others : 0;
        layout.cut = fit.cut;
    }
    return layout;
}

std::string TableLine(const std::vector<std::string>& cells, const TableLayout& layout) {
    // The last shown cell is found first so that nothing is padded after it; cells beyond
    // layout.shown always count as shown.
    std::size_t last = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (i >= layout.shown.size() || layout.shown[i]) last = i;
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i < layout.shown.size() && !layout.shown[i]) continue;
        const bool sized = i < layout.widths.size();
        const std::string cell = sized && layout.cut && *layout.cut == i
                                     ? Shortened(cells[i], layout.widths[i], layout.mark)
                                     : cells[i];
        out += cell;
        if (i == last) break;
        const std::size_t width = DisplayWidth(cell);
        // Each cell is padded to its column width plus the two-space gap; a cell already that wide
        // or wider still gets two spaces, so neighbouring cells never touch.
        out += sized && width < layout.widths[i] + 2
                   ? std::string(layout.widths[i] + 2 - width, ' ')
                   : std::string(2, ' ');
    }
    // An empty last cell leaves no padding behind.
    out.erase(out.find_last_not_of(' ') + 1);
    return out + '\n';
}

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool header,
                        const TableFit& fit) {
    std::vector<std::size_t> widths;
    // Without a header, the header text does not count toward the widths, which then come from the
    // rows alone; row cells beyond the headers are not measured.
    for (const std::string& h : headers) widths.push_back(header ? DisplayWidth(h) : 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    // On a terminal, a column with nothing in it ("-" or empty in every row) goes first.
    TableFit fitted = fit;
    // Empty columns are put ahead of the caller's drop list, so they are hidden before any column
    // the caller named; with no terminal width the drop list is left alone.
    if (fit.width > 0) {
        std::vector<std::size_t> drop;
        for (std::size_t i = 0; i < widths.size(); ++i)
            if (std::all_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& row) {
                    return i >= row.size() || row[i].empty() || row[i] == "-";
                }))
                drop.push_back(i);
        drop.insert(drop.end(), fit.drop.begin(), fit.drop.end());
        fitted.drop = drop;
    }
    const TableLayout layout = FitTable(widths, fitted);
    std::string out;
    if (header) out += TableLine(headers, layout);
    for (const auto& row : rows) out += TableLine(row, layout);
    return out;
}

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool header) {
    // An empty TableFit has width zero, so nothing is dropped or cut.
    return FormatTable(headers, rows, header, TableFit{});
}

// Empty text and a leading non-digit, such as a sign, are refused. Allowing at most nine digits
// keeps the product with the hour scale (3,600,000) within int64 before the 24-hour cap is
// checked. For example, "90s" gives 90000, "5" with bareUnitMs 1000 gives 5000, and "25h" is
// refused.
std::optional<std::int64_t> ParseDurationMs(std::string_view text, std::int64_t bareUnitMs) {
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || text.empty() || (digits != std::string_view::npos && digits > 9) ||
        (digits == std::string_view::npos && text.size() > 9))
        return std::nullopt;
    const std::string_view unit = digits == std::string_view::npos ? "" : text.substr(digits);
    std::int64_t scale = 0;
    if (unit.empty())
        scale = bareUnitMs;
    else if (unit == "ms")
        scale = 1;
    else if (unit == "s")
        scale = 1000;
    else if (unit == "m")
        scale = 60 * 1000;
    else if (unit == "h")
        scale = 3600 * 1000;
    else
        return std::nullopt;
    const std::int64_t value = std::stoll(std::string(text.substr(0, digits))) * scale;
    // The cap is inclusive, so "24h" (86,400,000) is accepted and anything above it is refused.
    if (value > std::int64_t{24} * 3600 * 1000) return std::nullopt;
    return value;
}

const char* const MaskForms = "a mask like 255.255.255.0, /24 or 24";

std::optional<Ipv4Address> ParseMask(std::string_view text) {
    // A dotted address is accepted as a mask without checking that its bits are contiguous.
    if (const auto dotted = ParseAddress(text)) return dotted;
    std::string_view length = text;
    if (!length.empty() && length.front() == '/') length.remove_prefix(1);
    // A prefix length is one or two digits, with or without a leading slash.
    if (length.empty() || length.size() > 2 ||
        length.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int bits = std::stoi(std::string(length));
    if (bits > 32) return std::nullopt;
    // For 24 bits, all ones shifted left by 8 gives 0xFFFFFF00, which is 255.255.255.0. Zero is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t value = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return Ipv4Address{static_cast<std::uint8_t>(value >> 24),
                       static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string AddressWithPrefix(const Ipv4Address& address, const Ipv4Address& mask) {
    if (!IsContiguousMask(mask)) return FormatAddress(address) + "/" + FormatAddress(mask);
    int length = 0;
    for (std::uint8_t byte : mask)
        for (int bit = 7; bit >= 0; --bit) length += (byte >> bit) & 1;
    return FormatAddress(address) + "/" + std::to_string(length);
}

const char* AddressModeName(AddressMode mode) { return FactsOf(mode).name; }

FieldValue AddressModesValue(const DeviceRecord& record, FlagsMoment moment) {
    const auto states = record.AddressModeStates(moment);
    // When no mode is reported present, the value is empty (monostate). When modes are present but
    // none is on, the value is empty text. Otherwise it names the modes that are on, joined by
    // commas.
    if (std::none_of(states.begin(), states.end(),
                     [](const AddressModeState& s) { return s.present; }))
        return {};
    std::string text;
    for (const AddressModeState& state : states)
        if (state.on) text += (text.empty() ? "" : ",") + std::string(AddressModeName(state.mode));
    return text;
}

namespace {

// The after-reboot addresses that two devices (two MAC addresses) report: one of them cannot keep
// it. A device that answers twice, or that reports no address, is no conflict.
std::set<Ipv4Address> ConflictingAddresses(const std::vector<DeviceRow>& rows) {
    // Each address maps to the MAC that reported it first. A later row with the same address and a
    // different MAC marks a conflict, while the same MAC reporting it again does not.
    std::map<Ipv4Address, MacAddress> first;
    std::set<Ipv4Address> conflicts;
    for (const DeviceRow& row : rows) {
        const Ipv4Address ip = row.View().AfterRebootIp();
        if (ip == Ipv4Address{}) continue;
        const auto [seen, fresh] = first.emplace(ip, row.Mac());
        if (!fresh && seen->second != row.Mac()) conflicts.insert(ip);
    }
    return conflicts;
}

}  // namespace

std::string FormatSearchTable(const std::vector<DeviceRow>& rows, bool header,
                              const TableFit& fit) {
    const std::set<Ipv4Address> conflicts = ConflictingAddresses(rows);
    // The modes are shown on a terminal where they fit; a pipe keeps the columns it always had.
    const std::vector<std::string> headers = {"MAC",        "FIRMWARE", "INTERFACE", "IP",
                                              "GATEWAY",    "MODES",    "NEXT IP",   "NEXT GATEWAY",
                                              "NEXT MODES", "WP",       "NOTES"};
    TableFit fitted = fit;
    // Indexes refer to headers. On a narrow terminal, FIRMWARE, WP, INTERFACE, GATEWAY, NEXT
    // GATEWAY and IP are hidden in that order, after any empty columns. NOTES is the column that
    // gets cut, and NEXT MODES then MODES are shown only where they fit whole.
    fitted.drop = {1, 9, 2, 4, 7, 3};
    fitted.cut = 10;
    fitted.extras = {8, 5};
    const auto modes = [](const FieldValue& value) {
        // No modes reported shows "-", and modes reported with none on shows "none", so the two
        // cases stay apart in the table.
        return std::holds_alternative<std::monostate>(value) ? std::string("-")
               : PlainText(value).empty()                    ? std::string("none")
                                                             : PlainText(value);
    };
    std::vector<std::vector<std::string>> cells;
    for (const DeviceRow& row : rows) {
        const DeviceRecord r = row.View();
        std::string wp = "-";
        if (r.WriteProtected())
            wp = "on";
        else if (r.HasWriteProtection())
            wp = "off";
        std::string notes;
        if (r.HasUnknownParameters()) notes = "unknown-parameters";
        // Notes are joined by single spaces in a fixed order: unknown-parameters, duplicate-mac,
        // address-conflict.
        if (row.duplicateMac) notes += notes.empty() ? "duplicate-mac" : " duplicate-mac";
        if (conflicts.count(r.AfterRebootIp()) != 0)
            notes += notes.empty() ? "address-conflict" : " address-conflict";
        cells.push_back(
            {r.MacText(), r.FirmwareText(), row.interfaceName.empty() ? "-" : row.interfaceName,
             AddressWithPrefix(r.CurrentIp(), r.CurrentMask()), FormatAddress(r.CurrentGateway()),
             modes(AddressModesValue(r, FlagsMoment::Now)),
             AddressWithPrefix(r.AfterRebootIp(), r.AfterRebootMask()),
             FormatAddress(r.AfterRebootGateway()),
             modes(AddressModesValue(r, FlagsMoment::AfterReboot)), wp, notes});
    }
    // The drop, cut and extras set here replace any given in fit; only its width and mark carry
    // over.
    return FormatTable(headers, cells, header, fitted);
}

}  // namespace kelvaro::cli
