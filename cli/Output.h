#pragma once

// The output formats: an aligned table for people, CSV with RFC 4180 quoting, TSV for awk and
// cut, JSON (an array of objects) and JSON Lines (one object per line). Records are lists of
// named fields; every record of one output has the same keys in the same order, in every format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceRecord.h"
#include "FoundDevices.h"
#include "Record.h"

namespace kelvaro::cli {

enum class Format { Table, Json, Jsonl, Csv, Tsv };

std::optional<Format> ParseFormat(std::string_view name);
const char* FormatName(Format format);

// Text from a device, a file or the system, for a terminal: control characters (C0 but tab, DEL,
// C1) become '?', so that nothing that passes through can drive the terminal.
std::string ForTerminal(std::string_view text);

// One CSV field: quoted, with doubled quotes, when it holds a comma, a semicolon, a quote, CR or
// LF. Text that a spreadsheet would take for a formula (it begins with '=', '+', '-', '@', tab or
// CR and is not a number) is written behind a single quote, as text.
std::string CsvField(const std::string& text);
// One TSV field: tabs and line breaks become spaces; the same formula rule as CSV.
std::string TsvField(const std::string& text);
// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// One record as a JSON object on one line, keys in the record's order.
std::string JsonObject(const Record& record);

// The shape of each kind of record that --format json and jsonl print, named by the record's
// first key, "schema": "kelvaro.<kind>/<version>". A record whose keys, their order or their
// types change takes the next version; the JSON Schemas installed under
// /usr/share/kelvaro/schema/ (packaging/schema/) describe each version.
namespace shape {
inline constexpr const char* Device = "kelvaro.device/1";               // search
inline constexpr const char* WriteResult = "kelvaro.write-result/1";    // set, apply, assign, undo
inline constexpr const char* PlanProblem = "kelvaro.plan-problem/1";    // apply, a refused plan
inline constexpr const char* HistoryEntry = "kelvaro.history-entry/1";  // history
inline constexpr const char* WatchEvent = "kelvaro.watch-event/1";      // watch
inline constexpr const char* Echo = "kelvaro.echo/1";                   // ping
inline constexpr const char* Exchange = "kelvaro.exchange/1";           // exchange
inline constexpr const char* Snapshot = "kelvaro.snapshot/1";           // snapshot
inline constexpr const char* SnapshotEntry = "kelvaro.snapshot-entry/1";  // snapshot --list
inline constexpr const char* Drift = "kelvaro.drift/1";                   // diff
}  // namespace shape

// The record with its shape as its first field, for JSON and JSON Lines.
Record Versioned(const char* shape, Record record);
std::vector<Record> Versioned(const char* shape, std::vector<Record> records);
// A field's value as plain text: empty for none, true and false, numbers in decimal.
std::string PlainText(const FieldValue& value);

// Keeps the fields named in `keys`, in that order. Every key must be one of the record's.
Record SelectFields(const Record& record, const std::vector<std::string>& keys);

// Header from `keys` (unless `header` is off), then one line per record; CSV lines end in CRLF,
// TSV lines in LF.
std::string FormatCsv(const std::vector<std::string>& keys, const std::vector<Record>& records,
                      bool header = true);
std::string FormatTsv(const std::vector<std::string>& keys, const std::vector<Record>& records,
                      bool header = true);
// An array of objects, one per line, numbers as numbers and no value as null; ends in a newline.
std::string FormatJson(const std::vector<Record>& records);
// One object per line.
std::string FormatJsonLines(const std::vector<Record>& records);
// Columns padded to their widest cell, two spaces apart, the last one unpadded; each line ends
// in LF. Widths count characters, not bytes, so that UTF-8 text lines up.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool header = true);

// How a table for people meets the width of the terminal it is shown on. With no width (a pipe,
// a file) every column but the extras is shown at its full width, the same bytes as always. With
// one, the columns in `drop` are given up in that order until a line fits; then the one `cut`
// column (free text) is shortened at a word's end and marked, so that no value is ever split;
// then each extra column is shown where it still fits. --fields and --format give all the data.
struct TableFit {
    std::size_t width = 0;  // 0: no limit
    std::vector<std::size_t> drop;
    std::optional<std::size_t> cut;
    std::vector<std::size_t> extras;
    std::string mark = "~";  // ends a shortened cell ("…" on a terminal that shows UTF-8)
};

// The columns shown and their widths, from each column's widest cell.
struct TableLayout {
    std::vector<bool> shown;
    std::vector<std::size_t> widths;
    std::optional<std::size_t> cut;
    std::string mark;
};
TableLayout FitTable(const std::vector<std::size_t>& widths, const TableFit& fit);
// One line of the table: each shown cell padded to its column's width and two spaces, the last
// one unpadded; a cell wider than its column keeps two spaces after it. Ends in LF.
std::string TableLine(const std::vector<std::string>& cells, const TableLayout& layout);
// The table laid out to `fit` (FormatTable's layout when it has no width).
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, bool header,
                        const TableFit& fit);
// A line of free text (not a table) shortened at a word's end to `width` and marked; the text
// itself when it fits or when there is no width.
std::string FitLine(const std::string& text, std::size_t width, const std::string& mark);
// Characters, not bytes, so that UTF-8 text lines up.
std::size_t DisplayWidth(const std::string& text);

// A mask as people write it: "255.255.255.0", "/24" or "24" (a prefix length 0 to 32). None for
// anything else ("/33", "2x", "24.0").
std::optional<Ipv4Address> ParseMask(std::string_view text);
// How a mask is written, for the line that refuses one.
extern const char* const MaskForms;

// A duration as people write it: digits and a unit (ms, s, m or h: "1500ms", "2s", "5m"), or
// bare digits in `bareUnitMs` units (what the option always took). Milliseconds; none for
// anything else ("2x", "1.5s", "-1", "s") or for more than a day.
std::optional<std::int64_t> ParseDurationMs(std::string_view text, std::int64_t bareUnitMs);

// "198.18.0.50/24", or "198.18.0.50/255.0.255.0" for a mask with holes.
std::string AddressWithPrefix(const Ipv4Address& address, const Ipv4Address& mask);

// A device's address-mode switches at one moment, as the fields modes and next_modes give them:
// the names of the switches that are on, in the order dhcp, ip-gleaning, autoip, joined by
// commas ("dhcp,autoip"); empty when the device has switches but
// none is on; no value (null in JSON, "-" in a table) when it has none of them. A switch the
// device does not have is never listed.
FieldValue AddressModesValue(const DeviceRecord& record, FlagsMoment moment);
// The name of one switch in that value: "dhcp", "ip-gleaning", "autoip".
const char* AddressModeName(AddressMode mode);

// The search's table: the columns people read first (all fields through --fields).
std::string FormatSearchTable(const std::vector<DeviceRow>& rows, bool header = true,
                              const TableFit& fit = {});

}  // namespace kelvaro::cli
