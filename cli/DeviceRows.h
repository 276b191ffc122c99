#pragma once

// What kelvaro-cli shows of each Founded reply: the reply's record with where it came from, laid
// out as named fields that every output format takes from one place, in one order.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "FoundDevices.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

using write::DeviceRow;
using write::MarkDuplicateMacs;
using write::ReplyLimit;
using write::SearchOutcome;
using write::SortByMac;

struct Field;
using Record = std::vector<Field>;
// A record inside a record (JSON only); null when empty.
using NestedRecord = std::shared_ptr<const Record>;
// A field value: none (the device does not report it), text, a number, a truth value or a
// record.
using FieldValue = std::variant<std::monostate, std::string, long long, bool, NestedRecord>;
struct Field {
    const char* key;  // lower_snake_case, the same in JSON and in the CSV header
    FieldValue value;
};

// Every field of a row, always the same keys in the same order (DeviceFieldKeys).
Record RowFields(const DeviceRow& row);
extern const std::vector<std::string> DeviceFieldKeys;

}  // namespace kelvaro::cli
