#pragma once

// The output formats: an aligned table for people, CSV with RFC 4180 quoting, TSV for awk and
// cut, JSON (an array of objects) and JSON Lines (one object per line). Records are lists of
// named fields; every record of one output has the same keys in the same order, in every format.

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
std::string FormatSearchTable(const std::vector<DeviceRow>& rows, bool header = true);

}  // namespace kelvaro::cli
