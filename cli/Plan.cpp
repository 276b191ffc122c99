#include "Plan.h"

#include <algorithm>
#include <map>

#include "AddressRules.h"
#include "ConfigDatagram.h"

namespace kelvaro::cli {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits one line into cells; nullopt when a quoted cell is not closed or text follows its
// closing quote.
std::optional<std::vector<std::string>> SplitCsvLine(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (true) {
        std::string cell;
        // Blanks before an opening quote are allowed, as spreadsheets write "a, "b"".
        std::size_t start = at;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
        if (start < line.size() && line[start] == '"') {
            std::size_t i = start + 1;
            while (true) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += line[i++];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') return std::nullopt;
            cells.push_back(cell);
            if (i >= line.size()) return cells;
            at = i + 1;
        } else {
            const std::size_t comma = line.find(',', at);
            cells.push_back(
                Trim(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
            if (comma == std::string::npos) return cells;
            at = comma + 1;
        }
    }
}

bool ParseAddress(const std::string& text, Ipv4Address& out) {
    return ParseDottedQuad(text, out.data()) == DottedQuadValid;
}

struct Columns {
    int mac = -1, ip = -1, mask = -1, gateway = -1;
    std::size_t count = 0;
};

}  // namespace

Plan ReadPlan(const std::string& text, bool force) {
    Plan plan;
    std::optional<Columns> columns;
    std::map<MacAddress, int> macLines;
    std::map<Ipv4Address, int> addressLines;
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const auto problem = [&](const std::string& why) {
            plan.problems.push_back({lineNumber, why});
        };

        const auto cells = SplitCsvLine(line);
        if (!cells) {
            problem("a quoted cell is not closed properly");
            continue;
        }
        if (!columns) {
            Columns found;
            found.count = cells->size();
            for (std::size_t i = 0; i < cells->size(); ++i) {
                const std::string name = Lower(Trim((*cells)[i]));
                int* slot = name == "mac"                       ? &found.mac
                            : name == "ip" || name == "address" ? &found.ip
                            : name == "mask"                    ? &found.mask
                            : name == "gateway"                 ? &found.gateway
                                                                : nullptr;
                if (slot == nullptr) continue;
                if (*slot >= 0) problem("the header names column '" + name + "' twice");
                *slot = static_cast<int>(i);
            }
            if (found.mac < 0 || found.ip < 0 || found.mask < 0 || found.gateway < 0) {
                problem("the header must name the columns mac, ip, mask and gateway");
                return plan;  // without a header no row can be read
            }
            columns = found;
            continue;
        }

        if (cells->size() != columns->count) {
            problem("expected " + std::to_string(columns->count) + " cells, found " +
                    std::to_string(cells->size()));
            continue;
        }
        PlanRow row;
        row.line = lineNumber;
        bool malformed = false;
        const std::string& macText = (*cells)[columns->mac];
        if (const auto mac = ParseMacAddress(macText)) {
            row.mac = *mac;
        } else {
            problem("'" + macText + "' is not a MAC address like 00:1A:2B:3C:4D:5E");
            malformed = true;
        }
        const auto address = [&](int column, const char* what, Ipv4Address& out) {
            const std::string& cell = (*cells)[column];
            if (ParseAddress(cell, out)) return true;
            problem(std::string(what) + " '" + cell + "' is not a dotted quad");
            malformed = true;
            return false;
        };
        address(columns->ip, "address", row.ip);
        address(columns->mask, "mask", row.mask);
        if (!(*cells)[columns->gateway].empty()) {
            Ipv4Address gateway{};
            if (address(columns->gateway, "gateway", gateway)) row.gateway = gateway;
        }
        if (malformed) continue;
        if (!force)
            for (const std::string& why : AddressRuleProblems(row.ip, row.mask, row.gateway))
                problem(why);

        if (const auto [seen, fresh] = macLines.emplace(row.mac, lineNumber); !fresh)
            problem("MAC address " + FormatMacAddress(row.mac) + " is already on line " +
                    std::to_string(seen->second));
        if (const auto [seen, fresh] = addressLines.emplace(row.ip, lineNumber); !fresh)
            problem("address " + DottedQuad(row.ip) + " is already on line " +
                    std::to_string(seen->second));
        plan.rows.push_back(row);
    }
    if (!columns)
        plan.problems.push_back({lineNumber, "the plan has no header line"});
    else if (plan.rows.empty() && plan.problems.empty())
        plan.problems.push_back({lineNumber, "the plan has no rows"});
    return plan;
}

std::vector<PlanProblem> CheckPlanAgainstDevices(const std::vector<PlanRow>& rows,
                                                 const std::vector<DeviceRow>& devices) {
    std::vector<PlanProblem> problems;
    for (const PlanRow& row : rows) {
        for (const DeviceRow& device : devices) {
            if (device.Mac() == row.mac) continue;
            const char* when = device.Address(field::CurrentIp) == row.ip ? "now"
                               : device.Address(field::SavedIp) == row.ip ? "after its reboot"
                                                                          : nullptr;
            if (when == nullptr) continue;
            problems.push_back({row.line, "address " + DottedQuad(row.ip) +
                                              " is the address of "
                                              "device " +
                                              FormatMacAddress(device.Mac()) + " " + when});
            break;
        }
    }
    return problems;
}

}  // namespace kelvaro::cli
