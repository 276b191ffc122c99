#pragma once

// A snapshot: what one search found on a site, kept as a file that `apply` reads as a plan, so
// that applying a snapshot writes every device back to the after-reboot values it held then.
//
// The format (version 1), UTF-8, lines ending in LF:
//
//   # kelvaro-snapshot 1
//   # time: 2026-12-18T02:30:00.000Z
//   # host: bench
//   # interfaces: eth0 eth1
//   mac,interface,firmware,write_protected,current_ip,current_mask,current_gateway,dhcp_current,
//       auto_ip_current,ip_gleaning_current,after_reboot_ip,after_reboot_mask,
//       after_reboot_gateway,dhcp,autoip,ip_gleaning        (one line)
//   00-1A-2B-3C-4D-5E,eth0,3.0,false,198.18.0.11,255.255.255.0,198.18.0.1,off,off,on,
//       198.18.0.11,255.255.255.0,198.18.0.1,off,off,on      (one line per device)
//   # end: 1 device
//
//  - The first line names the format and its version; a reader refuses a version newer than its
//    own. Then "# KEY: VALUE" lines: time (UTC) and host are required, interfaces (the ones the
//    search went out of, blank-separated) optional; a key this version does not know is passed
//    over.
//  - The header is exactly the columns above, in that order. The after-reboot columns carry the
//    names a plan reads (after_reboot_ip, after_reboot_mask, after_reboot_gateway, dhcp, autoip,
//    ip_gleaning); the others a plan passes over.
//  - A switch cell is "on", "off", or empty when the device lacks that switch; write_protected is
//    "true" or "false". A cell that holds ',' or '"' is quoted as RFC 4180 has it.
//  - The last line counts the devices, so that a file cut short is known as such. It holds no
//    comma, so that a plan reader takes it for a comment.

#include <optional>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#include "DeviceRows.h"

namespace kelvaro::cli {

constexpr int SnapshotVersion = 1;

// One device as a snapshot keeps it. A switch is nullopt when the device lacks it.
struct SnapshotDevice {
    MacAddress mac{};
    std::string interface;
    std::string firmware;
    bool writeProtected = false;
    Ipv4Address currentIp{}, currentMask{}, currentGateway{};
    std::optional<bool> dhcpCurrent, autoIpCurrent, ipGleaningCurrent;
    Ipv4Address ip{}, mask{}, gateway{};  // after reboot
    std::optional<bool> dhcp, autoIp, ipGleaning;
    bool operator==(const SnapshotDevice&) const = default;
};

struct Snapshot {
    std::string time;  // UTC, as the journal writes it
    std::string host;
    std::vector<std::string> interfaces;
    std::vector<SnapshotDevice> devices;
    bool operator==(const Snapshot&) const = default;
};

// A refusal of a snapshot file, with the 1-based line it concerns.
struct SnapshotError {
    int line = 0;
    std::string text;
};

SnapshotDevice SnapshotOf(const DeviceRow& row);

// The file's text for a snapshot.
std::string WriteSnapshot(const Snapshot& snapshot);

// Whether a text begins as a snapshot does (its first line names the format), whatever follows.
bool LooksLikeSnapshot(const std::string& text);

// Reads a snapshot strictly: a text that is not a snapshot, is of a newer format, is damaged
// (a header, row or cell that is not as written) or cut short (no end line, or a count that does
// not match) is refused with the first line at fault, in `error`.
std::optional<Snapshot> ReadSnapshot(const std::string& text, SnapshotError* error = nullptr);

// The fields a snapshot keeps of a device, as (key, text) in the header's order; the text of a
// missing switch is empty. What diff compares.
std::vector<std::pair<std::string, std::string>> SnapshotFields(const SnapshotDevice& device);

// A snapshot's name is a name, not a path: 1 to 100 of A-Z a-z 0-9 . _ -, beginning with a
// letter or a digit. Returns why not, or empty when it is one.
std::string SnapshotNameProblem(const std::string& name);

}  // namespace kelvaro::cli
