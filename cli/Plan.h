#pragma once

// A batch plan: CSV rows of MAC address, IP address, mask and gateway under a header line, with
// comment lines that begin with '#'. The whole plan is checked before anything is sent, and
// every problem is reported with its line number.

#include <optional>
#include <string>
#include <vector>

#include "DeviceRows.h"

namespace kelvaro::cli {

struct PlanRow {
    int line = 0;  // 1-based line of the plan file
    MacAddress mac{};
    Ipv4Address ip{};
    Ipv4Address mask{};
    std::optional<Ipv4Address> gateway;  // empty cell: the device keeps its after-reboot gateway
};

struct PlanProblem {
    int line = 0;
    std::string text;
    bool operator==(const PlanProblem&) const = default;
};

struct Plan {
    std::vector<PlanRow> rows;          // the rows that parsed, in file order
    std::vector<PlanProblem> problems;  // in line order
};

// Reads a plan and checks it on its own: the header; each row's cell count, MAC address and
// dotted quads (by the window's parser); the address rules, unless `force`; a MAC address or an
// address that two rows share. The header names the columns mac, ip, mask and gateway in any
// order (upper or lower case; "address" may stand for ip); other columns are passed over.
// Cells may be quoted as RFC 4180 has it and are trimmed of surrounding blanks.
Plan ReadPlan(const std::string& text, bool force);

// The plan against what a search found: a row's address that another device (one with a
// different MAC address) already has, now or after its reboot.
std::vector<PlanProblem> CheckPlanAgainstDevices(const std::vector<PlanRow>& rows,
                                                 const std::vector<DeviceRow>& devices);

}  // namespace kelvaro::cli
