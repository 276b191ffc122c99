/*
 * Turns a batch plan's text into parsed rows plus line-numbered problems, reads that text from a
 * read(2)-style function, and writes rows back as CSV. ReadPlan strips a byte-order mark and skips
 * leading comments. It then tries ',', ';' and tab on the header until FindColumns finds mac, ip
 * and mask, and parses every later record with that separator into a PlanRow, recording problems
 * rather than stopping. The rows that parse go to write::CheckRows for the rules and for values
 * two rows share, and all problems are then sorted by line. CsvReader keeps only a pointer to the
 * text, a position and a line counter, so a copy can make a trial read that is thrown away.
 */
#include "Plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

#include "Output.h"
#include "WritePlan.h"

namespace kelvaro::cli {
namespace {

// The UTF-8 byte-order mark; left in place it would glue itself to the first header name, so "mac"
// would not match.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// A cell that holds a number where an address belongs: a spreadsheet that reads the dots of
// 255.255.255.128 as thousands separators (a German locale, say) saves 255255255128, or
// 2,55255E+11 once the column is narrow.
bool LooksLikeSpreadsheetNumber(const std::string& cell) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < cell.size() && cell[at] >= '0' && cell[at] <= '9') ++at;
        return at > from;
    };
    if (!digits()) return false;
    if (at == cell.size()) return true;
    if (cell[at] == ',' || cell[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    // A fraction with no exponent is not reported, so a plain decimal such as "2,5" gets no hint.
    if (at == cell.size() || (cell[at] != 'E' && cell[at] != 'e')) return false;
    ++at;
    if (at < cell.size() && (cell[at] == '+' || cell[at] == '-')) ++at;
    return digits() && at == cell.size();
}

// Appended to an address or mask problem when the cell looks like such a number.
constexpr const char* SpreadsheetNumberHint =
    " (it is a number: a spreadsheet may have converted the address; format the column as "
    "text, or type the address with a leading ', and save again)";

// Strips only spaces and tabs, not CR; a cell of blanks alone becomes empty.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Each char goes through unsigned char, because std::tolower on a negative value other than EOF is
// undefined.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads CSV records one by one; a quoted cell may run over several lines.
class CsvReader {
public:
    // Holds the text by pointer, so the string must outlive the reader; a copy shares the text but
    // moves on its own.
    CsvReader(const std::string& text, std::size_t at, int line)
        : text_(&text), at_(at), line_(line) {}

    bool AtEnd() const { return at_ >= text_->size(); }
    int Line() const { return line_; }
    // The physical line at the reader's position, without its line break.
    std::string PeekLine() const {
        const std::size_t end = text_->find('\n', at_);
        std::string line =
            text_->substr(at_, end == std::string::npos ? std::string::npos : end - at_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    // Moves past the next LF, or to the end when there is none, and counts one line either way.
    void SkipLine() {
        const std::size_t end = text_->find('\n', at_);
        at_ = end == std::string::npos ? text_->size() : end + 1;
        ++line_;
    }

    // The next record's cells; nullopt (with the reader past the bad record) when a quoted
    // cell is not closed or text follows its closing quote.
    std::optional<std::vector<std::string>> Next(char separator) {
        std::vector<std::string> cells;
        bool bad = false;
        while (true) {
            // One pass per cell. With ',' as the separator, `a, "b"` gives "a" by the unquoted
            // path, then the blank is skipped and "b" is read as a quoted cell.
            std::string cell;
            // Blanks before an opening quote are allowed, as spreadsheets write `a, "b"`.
            std::size_t start = at_;
            while (start < text_->size() && ((*text_)[start] == ' ' || (*text_)[start] == '\t'))
                ++start;
            if (start < text_->size() && (*text_)[start] == '"') {
                std::size_t i = start + 1;
                bool closed = false;
                while (i < text_->size()) {
                    if ((*text_)[i] == '"') {
                        // A doubled quote inside a quoted cell stands for one quote character and
                        // does not close the cell.
                        if (i + 1 < text_->size() && (*text_)[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // A line break inside quotes belongs to the cell but still advances the line
                    // count, so later problems carry the right line.
                    if ((*text_)[i] == '\n') ++line_;
                    cell += (*text_)[i++];
                }
                if (!closed) {
                    // With no closing quote the rest of the text is taken up, and the reader ends
                    // at the end of the text.
                    at_ = text_->size();
                    return std::nullopt;
                }
                while (i < text_->size() && ((*text_)[i] == ' ' || (*text_)[i] == '\t')) ++i;
                at_ = i;
                cells.push_back(cell);
                if (at_ < text_->size() && (*text_)[at_] == separator) {
                    ++at_;
                    continue;
                }
                // Text after the closing quote that is neither the separator nor a line end makes
                // the record bad; the rest of its physical line is skipped.
                if (!EndOfLine()) {
                    bad = true;
                    SkipLine();
                    return std::nullopt;
                }
                break;
            }
            // An unquoted cell runs to the separator or LF; a quote inside it is kept as an
            // ordinary character.
            std::size_t end = at_;
            while (end < text_->size() && (*text_)[end] != separator && (*text_)[end] != '\n')
                ++end;
            std::string raw = text_->substr(at_, end - at_);
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            cells.push_back(Trim(raw));
            at_ = end;
            if (at_ < text_->size() && (*text_)[at_] == separator) {
                ++at_;
                continue;
            }
            // The position is at LF or the end of text here, so stepping over the line break
            // cannot fail.
            EndOfLine();
            break;
        }
        if (bad) return std::nullopt;
        return cells;
    }

private:
    // Steps over the line break at the position; false when something else stands there.
    bool EndOfLine() {
        // A lone CR is allowed before LF; the end of the text also counts as a line end but adds
        // no line.
        if (at_ < text_->size() && (*text_)[at_] == '\r') ++at_;
        if (at_ >= text_->size()) return true;
        if ((*text_)[at_] != '\n') return false;
        ++at_;
        ++line_;
        return true;
    }

    const std::string* text_;
    std::size_t at_;
    int line_;
};

// Each index is the column's position in the header, -1 when it is absent; count is the header's
// cell count, which every row must match.
struct Columns {
    int mac = -1, ip = -1, mask = -1, gateway = -1, interface = -1, dhcp = -1, autoIp = -1,
        ipGleaning = -1;
    std::size_t count = 0;
    std::vector<std::string> twice;
};

Columns FindColumns(const std::vector<std::string>& cells) {
    Columns found;
    found.count = cells.size();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Names compare trimmed and lowercased, so " MAC " matches. "address" fills the same slot
        // as "ip", so a header naming both reports "address" twice.
        const std::string name = Lower(Trim(cells[i]));
        int* slot = name == "mac"                                                    ? &found.mac
                    : name == "ip" || name == "address" || name == "after_reboot_ip" ? &found.ip
                    : name == "mask" || name == "after_reboot_mask"                  ? &found.mask
                    : name == "gateway" || name == "after_reboot_gateway" ? &found.gateway
                    : name == "interface"                                 ? &found.interface
                    : name == "dhcp"                                      ? &found.dhcp
                    : name == "autoip"                                    ? &found.autoIp
                    : name == "ip_gleaning"                               ? &found.ipGleaning
                                                                          : nullptr;
        if (slot == nullptr) continue;
        // A repeated name is recorded and the later column wins the slot.
        if (*slot >= 0) found.twice.push_back(name);
        *slot = static_cast<int>(i);
    }
    return found;
}

bool HasRequired(const Columns& c) { return c.mac >= 0 && c.ip >= 0 && c.mask >= 0; }

}  // namespace

Plan ReadPlan(const std::string& input, bool force) {
    Plan plan;
    std::string text = input;
    if (text.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0)
        text.erase(0, ByteOrderMark.size());

    // Lines are 1-based, so line numbers in problems match an editor's.
    CsvReader reader(text, 0, 1);
    // Comments and blank lines before the header.
    while (!reader.AtEnd()) {
        const std::string line = Trim(reader.PeekLine());
        if (!line.empty() && line.front() != '#') break;
        reader.SkipLine();
    }
    if (reader.AtEnd()) {
        plan.problems.push_back({reader.Line(), "the plan has no header line"});
        return plan;
    }

    // The separator is the one with which the header names the columns.
    const int headerLine = reader.Line();
    const std::string headerText = reader.PeekLine();
    std::optional<Columns> columns;
    // A tab, too: the TSV that search and a dry run write reads back.
    for (char separator : {',', ';', '\t'}) {
        // Each separator reads the header from a copy, so a failed try leaves the reader at the
        // header. "mac;ip;mask" read with ',' is one cell without the required names, so ';' is
        // tried next.
        CsvReader trial = reader;
        const auto cells = trial.Next(separator);
        if (!cells) continue;
        const Columns found = FindColumns(*cells);
        if (!HasRequired(found)) continue;
        columns = found;
        plan.separator = separator;
        reader = trial;
        break;
    }
    if (!columns) {
        plan.problems.push_back({headerLine,
                                 "the header must name the columns mac, ip and mask (and may name "
                                 "gateway), separated by ',', ';' or tabs; found '" +
                                     headerText + "'"});
        return plan;
    }
    // Duplicate columns are reported, but rows are still read so that all problems appear
    // together.
    for (const std::string& name : columns->twice)
        plan.problems.push_back({headerLine, "the header names column '" + name + "' twice"});
    const char separator = plan.separator;
    const std::string separatorName = separator == ',' ? "','" : separator == ';' ? "';'" : "tabs";

    while (!reader.AtEnd()) {
        const std::string physical = reader.PeekLine();
        const std::string trimmed = Trim(physical);
        // After the header a '#' line is a comment only without the separator, so "#ab,..." is
        // read as a row.
        if (trimmed.empty() ||
            (trimmed.front() == '#' && physical.find(separator) == std::string::npos)) {
            reader.SkipLine();
            continue;
        }
        // Read before Next, which can cross several lines for a quoted cell; the row keeps the
        // line it begins on.
        const int lineNumber = reader.Line();
        const auto problem = [&](const std::string& why) {
            plan.problems.push_back({lineNumber, why});
        };
        const auto cells = reader.Next(separator);
        if (!cells) {
            problem("a quoted cell is not closed properly");
            continue;
        }
        // A row of empty cells (";;;" where a spreadsheet kept a blank row) is passed over.
        if (std::all_of(cells->begin(), cells->end(),
                        [](const std::string& cell) { return Trim(cell).empty(); }))
            continue;
        if (cells->size() != columns->count) {
            problem("expected " + std::to_string(columns->count) + " cells separated by " +
                    separatorName + ", found " + std::to_string(cells->size()));
            continue;
        }
        PlanRow row;
        row.line = lineNumber;
        // Every cell is checked even after one fails, so one row can report several problems; a
        // malformed row is then left out of plan.rows.
        bool malformed = false;
        const std::string& macText = (*cells)[columns->mac];
        if (const auto mac = ParseMacAddress(macText)) {
            row.mac = *mac;
        } else {
            problem(NotAMacAddress(macText));
            malformed = true;
        }
        const auto address = [&](int column, const char* what) -> std::optional<Ipv4Address> {
            const std::string& cell = (*cells)[column];
            if (const auto parsed = ParseAddress(cell)) return parsed;
            problem(std::string(what) + " '" + cell + "' is not an address like 192.168.0.10" +
                    (LooksLikeSpreadsheetNumber(cell) ? SpreadsheetNumberHint : ""));
            malformed = true;
            return std::nullopt;
        };
        if (const auto ip = address(columns->ip, "address")) row.ip = *ip;
        // ParseMask also takes "/24" and "24", where addresses go through ParseAddress.
        if (const auto mask = ParseMask((*cells)[columns->mask])) {
            row.mask = *mask;
        } else {
            problem("mask '" + (*cells)[columns->mask] + "' is not " + MaskForms +
                    // A prefix length is a number too, but no converted address.
                    ((*cells)[columns->mask].size() > 3 &&
                             LooksLikeSpreadsheetNumber((*cells)[columns->mask])
                         ? SpreadsheetNumberHint
                         : ""));
            malformed = true;
        }
        // An empty gateway cell leaves gateway unset, so the device keeps its own.
        if (columns->gateway >= 0 && !(*cells)[columns->gateway].empty())
            row.gateway = address(columns->gateway, "gateway");
        if (columns->interface >= 0) row.interface = (*cells)[columns->interface];
        for (const auto& [column, bit, name] :
             {std::tuple{columns->dhcp, flag::Dhcp, "dhcp"},
              std::tuple{columns->autoIp, flag::AutoIp, "autoip"},
              std::tuple{columns->ipGleaning, flag::IpGleaning, "ip_gleaning"}}) {
            if (column < 0) continue;
            // Lowercased, so "ON" and "Off" are accepted; an empty cell changes nothing. "off"
            // sets the bit in change only; "on" sets it in change and on.
            const std::string value = Lower((*cells)[column]);
            if (value.empty()) continue;
            if (value != "on" && value != "off") {
                problem(std::string(name) + " '" + (*cells)[column] + "' is not on, off or empty");
                malformed = true;
                continue;
            }
            row.switches.change |= bit;
            if (value == "on") row.switches.on |= bit;
        }
        if (malformed) continue;
        plan.rows.push_back(row);
    }
    // The rules and what two rows share are the write's own checks.
    std::vector<write::WriteRequest> requests;
    // requests has the same order as plan.rows, which is what lets p.row and p.otherRow index
    // plan.rows.
    for (const PlanRow& row : plan.rows) requests.push_back(row.Request());
    for (const write::RowProblem& p : write::CheckRows(requests, force)) {
        const PlanRow& row = plan.rows[p.row];
        const int otherLine = plan.rows[p.otherRow].line;
        std::string why;
        switch (p.reason) {
            case write::Reason::MacTwiceInPlan:
                why = "MAC address " + FormatMacAddress(row.mac) + " is already on line " +
                      std::to_string(otherLine);
                break;
            case write::Reason::AddressTwiceInPlan:
                why = "address " + FormatAddress(row.ip) + " is already on line " +
                      std::to_string(otherLine);
                break;
            // Any other reason comes with its own text, followed by a note that --force writes the
            // row regardless.
            default:
                why = p.text + " (--force writes it all the same)";
                break;
        }
        plan.problems.push_back({row.line, why});
    }
    // Only a plan that yields neither a row nor a problem gets this problem.
    if (plan.rows.empty() && plan.problems.empty())
        plan.problems.push_back({reader.Line(), "the plan has no rows"});
    // A stable sort keeps the problems of one line in the order they were found, parse problems
    // before those from CheckRows.
    std::stable_sort(plan.problems.begin(), plan.problems.end(),
                     [](const PlanProblem& a, const PlanProblem& b) { return a.line < b.line; });
    return plan;
}

// The row's line number is not part of the request.
write::WriteRequest PlanRow::Request() const {
    write::WriteRequest request;
    request.mac = mac;
    request.interface = interface;
    request.ip = ip;
    request.mask = mask;
    request.gateway = gateway;
    request.switches = switches;
    return request;
}

std::optional<std::string> ReadAllText(const std::function<long(char*, std::size_t)>& readSome,
                                       std::size_t limit) {
    std::string text;
    // A 64 KiB buffer on the stack, refilled on each read.
    char buffer[65536];
    while (true) {
        const long got = readSome(buffer, sizeof buffer);
        if (got == 0) return text;
        if (got < 0) {
            // A read cut short by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            throw std::runtime_error(std::strerror(errno));
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append: with limit 10, a text of exactly 10 bytes is returned, and a
        // read that brings it to 12 ends with nullopt without reading on.
        if (text.size() > limit) return std::nullopt;
    }
}

std::string WritePlan(const std::vector<PlanRow>& rows) {
    // Only these four columns are written, with ',' and CRLF, so ReadPlan reads the text back with
    // ',' as its separator and an empty gateway cell as no gateway.
    std::string out = "mac,ip,mask,gateway\r\n";
    for (const PlanRow& row : rows)
        out += FormatMacAddress(row.mac, ':') + "," + FormatAddress(row.ip) + "," +
               FormatAddress(row.mask) + "," + (row.gateway ? FormatAddress(*row.gateway) : "") +
               "\r\n";
    return out;
}

}  // namespace kelvaro::cli
