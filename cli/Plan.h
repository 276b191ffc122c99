#pragma once

// A batch plan: rows of MAC address, IP address, mask and (optionally) gateway under a header
// line, as a spreadsheet saves them. The whole plan is checked before anything is sent, and
// every problem is reported with its line number.
//
// The format:
//  - UTF-8, with or without a byte-order mark; lines end in LF or CRLF.
//  - Cells are separated by ',' or by ';', whichever the header line uses; quoted as RFC 4180
//    has it (a quoted cell may hold the separator, doubled quotes and line breaks); blanks
//    around a cell are trimmed.
//  - Before the header, blank lines and lines that begin with '#' are comments. After it, blank
//    lines are skipped, and a line is a comment only when it begins with '#' and holds no
//    separator at all: a row whose first cell begins with '#' is a row.
//  - The header names the columns, in any order and either case: mac; ip (or address, or
//    after_reboot_ip); mask (or after_reboot_mask); and optionally gateway (or
//    after_reboot_gateway). Other columns are passed over, so the CSV of `kelvaro-cli search`,
//    edited, is a plan. Without a gateway column, and in an empty gateway cell, the device keeps
//    its gateway. An optional interface column names the interface a row's device answers
//    through, so that one MAC address on two segments can be two rows. Optional columns dhcp,
//    autoip and ip_gleaning turn a switch on or off after reboot ("on", "off"; empty keeps it).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceRows.h"
#include "Request.h"

namespace kelvaro::cli {

struct PlanRow {
    int line = 0;  // 1-based line of the plan file where the row begins
    MacAddress mac{};
    Ipv4Address ip{};
    Ipv4Address mask{};
    std::optional<Ipv4Address> gateway;  // none: the device keeps its after-reboot gateway
    std::string interface;               // empty: wherever the device answers
    write::SwitchChange switches;        // the dhcp, autoip and ip_gleaning cells

    write::WriteRequest Request() const;
};

struct PlanProblem {
    int line = 0;
    std::string text;
    bool operator==(const PlanProblem&) const = default;
};

struct Plan {
    std::vector<PlanRow> rows;          // the rows that parsed, in file order
    std::vector<PlanProblem> problems;  // in line order
    char separator = ',';
};

// Reads a plan and checks it on its own: the header; each row's cell count, MAC address and
// addresses (strictly: four decimal numbers joined by dots); the address rules, unless `force`;
// a MAC address or an address that two rows share.
Plan ReadPlan(const std::string& text, bool force);

// Reads a plan's text through `readSome` (read(2)'s contract: bytes read, 0 at the end, -1 with
// errno) until the end, or until it is past `limit`: a pipe gives what its writer has written so
// far, not the whole plan. nullopt when the text is larger than `limit`; a read error throws
// std::runtime_error with the system's reason.
std::optional<std::string> ReadAllText(const std::function<long(char*, std::size_t)>& readSome,
                                       std::size_t limit);

// The plan as it reads back: a header of mac, ip, mask, gateway and one line per row, CRLF.
std::string WritePlan(const std::vector<PlanRow>& rows);

}  // namespace kelvaro::cli
