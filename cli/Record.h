#pragma once

// A record of named fields, the unit every output format writes: a table row, a CSV line, a JSON
// object.

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kelvaro::cli {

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

}  // namespace kelvaro::cli
