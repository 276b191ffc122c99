#pragma once

// kelvaro-cli's words for the results of a write: each reason the write layer gives, in a
// sentence that names its subject and the option that changes it.

#include <functional>
#include <string>

#include "Request.h"

namespace kelvaro::cli {

// How another row of the plan is named ("line 7"); empty for a write of one device.
using RowName = std::function<std::string(std::size_t row)>;

// Why, for anything but a plain success; empty for Verified, Written and Unchanged, but for the
// notes below.
std::string ResultDetail(const write::WriteRequest& row, const write::WriteResult& result,
                         const RowName& rowName = {});
// What a result says beside its reason, for a planned row too: devices that end on one address,
// a device found through another interface than its entry names. Empty when nothing.
std::string ResultNotes(const write::WriteRequest& row, const write::WriteResult& result);

// "198.18.0.60 mask 255.255.255.0 gateway 198.18.0.1"
std::string ParametersText(const journal::IpParameters& p);

// A write's change of after-reboot values, each changed field as "old -> new" with `arrow`
// between: the address ("198.18.0.11 -> .61" when the first three numbers stay; with the prefix
// length on both sides when the mask changes), then "gateway A -> B", then each address mode
// ("dhcp off -> on"), joined by ", "; "unchanged" when nothing changes.
std::string ChangeText(const journal::IpParameters& from, const journal::IpParameters& to,
                       const std::string& arrow);
// The change a result stands for: from what the device reported to what it is to report, or
// "-" when either is not known.
std::string ResultChange(const write::WriteResult& result, const std::string& arrow);

// How to lift write protection, for warnings and results.
extern const char* const LiftWriteProtection;

}  // namespace kelvaro::cli
