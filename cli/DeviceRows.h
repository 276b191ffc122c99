#pragma once

// What kelvaro-cli shows of each Founded reply: the reply's record with where it came from, laid
// out as named fields that the table, CSV and JSON output all take from one place.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

using MacAddress = std::array<std::uint8_t, 6>;

// "00:1a:2b:3c:4d:5e" or "00-1A-2B-3C-4D-5E": six two-digit hex bytes, ':' or '-' between them.
std::optional<MacAddress> ParseMacAddress(std::string_view text);
// As the window's device list writes it: upper-case hex joined by '-'.
std::string FormatMacAddress(const MacAddress& mac);
MacAddress MacOf(const ConfigDatagram& record);

// One reply, in arrival order.
struct DeviceRow {
    ConfigDatagram record{};
    unsigned interfaceIndex = 0;  // 0 when the system did not say
    std::string interfaceName;    // empty when unknown
    Ipv4Endpoint sender;
    bool duplicateMac = false;  // another sender gave the same MAC address in the same search

    MacAddress Mac() const { return MacOf(record); }
    Ipv4Address Address(std::size_t offset) const;
    bool WriteProtected() const;
};

// Flags every row whose MAC address also came from another sender address. One device that
// answers twice, or is reached through two interfaces, has one sender and is no duplicate.
void MarkDuplicateMacs(std::vector<DeviceRow>& rows);

// A field value: none (the device does not report it), text, a number or a truth value.
using FieldValue = std::variant<std::monostate, std::string, long long, bool>;
struct Field {
    const char* key;  // lower_snake_case, the same in JSON and in the CSV header
    FieldValue value;
};

// Every field of a row, always the same keys in the same order.
std::vector<Field> RowFields(const DeviceRow& row);
// The keys of RowFields, for a CSV header with no rows.
std::vector<std::string> RowFieldKeys();

}  // namespace kelvaro::cli
