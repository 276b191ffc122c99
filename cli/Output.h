#pragma once

// The three output formats: an aligned table for people, CSV with RFC 4180 quoting, and JSON (an
// array of objects) through Qt's JSON classes. Records are lists of named fields; every record
// of one output has the same keys.

#include <string>
#include <vector>

#include "DeviceRows.h"

namespace kelvaro::cli {

using Record = std::vector<Field>;

// One field of a CSV line: quoted, with doubled quotes, when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);
// Header from `keys`, then one line per record; every line ends in CRLF. A field with no value
// is empty; truth values are true and false.
std::string FormatCsv(const std::vector<std::string>& keys, const std::vector<Record>& records);
// A JSON array of objects, one per record, numbers as numbers and no value as null; indented,
// ending in a newline.
std::string FormatJson(const std::vector<Record>& records);
// Columns padded to their widest cell, two spaces apart, the last one unpadded; each line ends
// in LF. Widths count characters, not bytes, so that UTF-8 text lines up.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

// The search's table: the fields of each row in columns people read.
std::string FormatSearchTable(const std::vector<DeviceRow>& rows);

}  // namespace kelvaro::cli
