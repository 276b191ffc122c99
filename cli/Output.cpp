#include "Output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "AddressRules.h"

namespace kelvaro::cli {
namespace {

std::size_t DisplayWidth(const std::string& text) {
    // Counts UTF-8 lead bytes: one per character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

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
    if (first != '=' && first != '+' && first != '-' && first != '@' && first != '\t' &&
        first != '\r')
        return false;
    return !LooksLikeNumber(text);
}

std::string Defused(const std::string& text) { return LooksLikeFormula(text) ? "'" + text : text; }

const Field* FindField(const Record& record, const std::string& key) {
    for (const Field& f : record)
        if (key == f.key) return &f;
    return nullptr;
}

std::string JsonValueText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return JsonString(*text);
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
    if (const auto* nested = std::get_if<NestedRecord>(&value))
        return *nested ? JsonObject(**nested) : "null";
    return "null";
}

}  // namespace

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
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';  // a C1 control character, U+0080 to U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CsvField(const std::string& text) {
    const std::string value = Defused(text);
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
    if (at + length > text.size()) return 0;
    std::uint32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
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

std::string JsonObject(const Record& record) {
    std::string out = "{";
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) out += ", ";
        out += JsonString(record[i].key) + ": " + JsonValueText(record[i].value);
    }
    return out + "}";
}

Record Versioned(const char* shape, Record record) {
    record.insert(record.begin(), Field{"schema", std::string(shape)});
    return record;
}

std::vector<Record> Versioned(const char* shape, std::vector<Record> records) {
    for (Record& record : records) record = Versioned(shape, std::move(record));
    return records;
}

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
        out += csv ? "\r\n" : "\n";
    };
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
    if (records.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < records.size(); ++i)
        out += "  " + JsonObject(records[i]) + (i + 1 < records.size() ? ",\n" : "\n");
    return out + "]\n";
}

std::string FormatJsonLines(const std::vector<Record>& records) {
    std::string out;
    for (const Record& record : records) out += JsonObject(record) + "\n";
    return out;
}

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool header) {
    std::vector<std::size_t> widths;
    for (const std::string& h : headers) widths.push_back(header ? DisplayWidth(h) : 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += cells[i];
            if (i + 1 < cells.size())
                out += std::string(widths[i] - DisplayWidth(cells[i]) + 2, ' ');
        }
        // An empty last cell leaves no padding behind.
        out.erase(out.find_last_not_of(' ') + 1);
        out += '\n';
    };
    if (header) line(headers);
    for (const auto& row : rows) line(row);
    return out;
}

std::string AddressWithPrefix(const Ipv4Address& address, const Ipv4Address& mask) {
    if (!IsContiguousMask(mask)) return FormatAddress(address) + "/" + FormatAddress(mask);
    int length = 0;
    for (std::uint8_t byte : mask)
        for (int bit = 7; bit >= 0; --bit) length += (byte >> bit) & 1;
    return FormatAddress(address) + "/" + std::to_string(length);
}

const char* AddressModeName(AddressMode mode) {
    switch (mode) {
        case AddressMode::Dhcp:
            return "dhcp";
        case AddressMode::IpGleaning:
            return "ip-gleaning";
        case AddressMode::AutoIp:
            return "autoip";
    }
    return "";
}

FieldValue AddressModesValue(const DeviceRecord& record, FlagsMoment moment) {
    const auto states = record.AddressModeStates(moment);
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

std::string FormatSearchTable(const std::vector<DeviceRow>& rows, bool header) {
    const std::set<Ipv4Address> conflicts = ConflictingAddresses(rows);
    const std::vector<std::string> headers = {
        "MAC", "FIRMWARE", "INTERFACE", "IP", "GATEWAY", "NEXT IP", "NEXT GATEWAY", "WP", "NOTES"};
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
        if (row.duplicateMac) notes += notes.empty() ? "duplicate-mac" : " duplicate-mac";
        if (conflicts.count(r.AfterRebootIp()) != 0)
            notes += notes.empty() ? "address-conflict" : " address-conflict";
        cells.push_back(
            {r.MacText(), r.FirmwareText(), row.interfaceName.empty() ? "-" : row.interfaceName,
             AddressWithPrefix(r.CurrentIp(), r.CurrentMask()), FormatAddress(r.CurrentGateway()),
             AddressWithPrefix(r.AfterRebootIp(), r.AfterRebootMask()),
             FormatAddress(r.AfterRebootGateway()), wp, notes});
    }
    return FormatTable(headers, cells, header);
}

}  // namespace kelvaro::cli
