// The batch plan reader. Two modes, by the input's first byte:
//
// bit 0 clear: a round trip. The input describes rows (per row: 6 MAC bytes, 4 address bytes,
// 4 mask bytes, a byte whose bit 0 says a gateway follows, then its 4 bytes) up to a 0xFF row
// byte, then a layout: BOM, separator, column order and names, quoting and blanks of each cell,
// line ends, blank and comment lines. The plan that WritePlan writes and the same rows laid out
// that way must read as the same rows with the same number of problems.
//
// bit 0 set: the rest is a plan file of arbitrary bytes (bit 1: force). Reading it must end
// without a crash, and the rows it yields, written again, must read back as the same rows.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Plan.h"

using namespace kelvaro;
using namespace kelvaro::cli;

namespace {

bool SameValues(const std::vector<PlanRow>& a, const std::vector<PlanRow>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.mac == y.mac && x.ip == y.ip && x.mask == y.mask && x.gateway == y.gateway;
    });
}

Ipv4Address AddressFrom(fuzz::InputReader& input) {
    Ipv4Address address{};
    for (auto& byte : address) byte = input.Byte();
    return address;
}

std::vector<PlanRow> RowsFrom(fuzz::InputReader& input) {
    std::vector<PlanRow> rows;
    constexpr std::size_t MaxRows = 40;
    while (!input.Empty() && rows.size() < MaxRows) {
        PlanRow row;
        const std::uint8_t first = input.Byte();
        if (first == 0xFF) break;
        row.mac[0] = first;
        for (std::size_t i = 1; i < row.mac.size(); ++i) row.mac[i] = input.Byte();
        row.ip = AddressFrom(input);
        row.mask = AddressFrom(input);
        if (input.Byte() & 1) row.gateway = AddressFrom(input);
        rows.push_back(row);
    }
    return rows;
}

// One cell as a spreadsheet might write it: quoted or not, blanks around it or not.
std::string Cell(const std::string& text, std::uint8_t style) {
    std::string cell = text;
    if (style & 1) {
        cell = "\"";
        for (char c : text) {
            if (c == '"') cell += '"';
            cell += c;
        }
        cell += '"';
    }
    if (style & 2) cell = " " + cell;
    if (style & 4) cell += "\t";
    return cell;
}

std::string LaidOut(const std::vector<PlanRow>& rows, fuzz::InputReader& input) {
    const std::uint8_t shape = input.Byte();
    const char separator = (shape & 1) ? ';' : ',';
    const bool crlf = shape & 2;
    const bool withGateway =
        (shape & 4) ||
        std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.gateway.has_value(); });
    const bool extraColumn = shape & 8;
    std::string text = (shape & 16) ? "\xEF\xBB\xBF" : "";
    const auto lineEnd = [&] { return crlf ? std::string("\r\n") : std::string("\n"); };
    if (shape & 32) text += "# a plan" + lineEnd() + lineEnd();

    // Columns: 0 mac, 1 ip, 2 mask, 3 gateway, 4 a column the reader passes over.
    std::vector<int> columns = {0, 1, 2};
    if (withGateway) columns.push_back(3);
    if (extraColumn) columns.push_back(4);
    for (std::size_t i = columns.size(); i > 1; --i)
        std::swap(columns[i - 1], columns[input.Byte() % i]);
    static const std::array<std::vector<const char*>, 5> Names = {{
        {"mac", "MAC", "Mac"},
        {"ip", "address", "after_reboot_ip", "IP"},
        {"mask", "after_reboot_mask", "Mask"},
        {"gateway", "after_reboot_gateway", "GATEWAY"},
        {"note", "comment"},
    }};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& names = Names[static_cast<std::size_t>(columns[i])];
        if (i > 0) text += separator;
        text += Cell(names[input.Byte() % names.size()], input.Byte());
    }
    text += lineEnd();

    for (const PlanRow& row : rows) {
        if (input.Byte() & 1) text += (input.Byte() & 1) ? "\r\n" : "\n";  // a blank line
        const char macSeparator = (input.Byte() & 1) ? ':' : '-';
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string value;
            switch (columns[i]) {
                case 0:
                    value = FormatMacAddress(row.mac, macSeparator);
                    break;
                case 1:
                    value = FormatAddress(row.ip);
                    break;
                case 2:
                    value = FormatAddress(row.mask);
                    break;
                case 3:
                    value = row.gateway ? FormatAddress(*row.gateway) : "";
                    break;
                default:
                    value = std::string("x") + separator + "\"y\"\n z";  // needs its quotes
                    break;
            }
            if (i > 0) text += separator;
            text += Cell(value, columns[i] == 4 ? (input.Byte() | 1) : input.Byte());
        }
        text += lineEnd();
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t mode = input.Byte();
    if (mode & 1) {
        const std::vector<std::uint8_t> bytes = input.Rest();
        const Plan plan = ReadPlan(std::string(bytes.begin(), bytes.end()), mode & 2);
        for (const PlanProblem& problem : plan.problems) FUZZ_CHECK(problem.line >= 1);
        const Plan again = ReadPlan(WritePlan(plan.rows), true);
        FUZZ_CHECK(SameValues(again.rows, plan.rows));
        return 0;
    }

    const std::vector<PlanRow> rows = RowsFrom(input);
    const Plan written = ReadPlan(WritePlan(rows), true);
    const Plan relaid = ReadPlan(LaidOut(rows, input), true);
    FUZZ_CHECK(SameValues(relaid.rows, written.rows));
    FUZZ_CHECK(relaid.problems.size() == written.problems.size());
    // Rows that WritePlan wrote and that broke no rule come back as they went in.
    if (written.problems.empty()) FUZZ_CHECK(SameValues(written.rows, rows));
    return 0;
}
