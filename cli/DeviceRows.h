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
#include "SocketLayer.h"

namespace kelvaro::cli {

// One reply.
struct DeviceRow {
    ConfigDatagram record{};
    unsigned interfaceIndex = 0;  // 0 when the system did not say
    std::string interfaceName;    // empty when unknown
    Ipv4Endpoint sender;
    std::size_t arrival = 0;  // the reply's place in the order of arrival
    // Another reply gave the same MAC address from another sender address or through another
    // interface: a write by MAC address cannot tell the devices apart.
    bool duplicateMac = false;

    DeviceRecord View() const { return DeviceRecord(record); }
    MacAddress Mac() const { return View().Mac(); }
};

// Flags every row whose MAC address also came from another sender address or interface. One
// device that answers twice through one interface is no duplicate.
void MarkDuplicateMacs(std::vector<DeviceRow>& rows);

// By MAC address, then interface name, then sender; the order of arrival breaks ties.
void SortByMac(std::vector<DeviceRow>& rows);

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
