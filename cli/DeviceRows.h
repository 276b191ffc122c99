#pragma once

// What kelvaro-cli shows of each Founded reply: the reply's record with where it came from, laid
// out as named fields that every output format takes from one place, in one order.

#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"
#include "FoundDevices.h"
#include "Record.h"
#include "SocketLayer.h"

namespace kelvaro::cli {

// Every field of a row, always the same keys in the same order (DeviceFieldKeys).
Record RowFields(const DeviceRow& row);
extern const std::vector<std::string> DeviceFieldKeys;

}  // namespace kelvaro::cli
