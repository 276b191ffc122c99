/*
 * Writes and reads the snapshot text format. Each file has a magic line with the version, then "#
 * KEY: VALUE" lines (time and host are required, interfaces is optional), then a CSV column
 * header. One CSV row per device follows, and an end line counts the devices. SnapshotOf turns a
 * search row into a SnapshotDevice, SnapshotFields gives its texts in column order, and
 * WriteSnapshot joins them with Cell quoting. ReadSnapshot checks the same layout line by line and
 * reports the first problem with its line number.
 */
#include "Snapshot.h"

#include <charconv>
#include <set>
#include <tuple>

namespace kelvaro::cli {
namespace {

constexpr std::string_view Magic = "# kelvaro-snapshot ";
constexpr std::string_view EndMark = "# end: ";

// The column order is the file format: WriteSnapshot writes it, and ReadSnapshot requires the
// header to equal it exactly and reads cells by these indexes.
const std::vector<std::string>& Columns() {
    static const std::vector<std::string> columns = {"mac",
                                                     "interface",
                                                     "firmware",
                                                     "write_protected",
                                                     "current_ip",
                                                     "current_mask",
                                                     "current_gateway",
                                                     "dhcp_current",
                                                     "auto_ip_current",
                                                     "ip_gleaning_current",
                                                     "after_reboot_ip",
                                                     "after_reboot_mask",
                                                     "after_reboot_gateway",
                                                     "dhcp",
                                                     "autoip",
                                                     "ip_gleaning"};
    return columns;
}

// An unknown switch is empty, so all three states survive a write and a read: empty, on and off.
std::string SwitchText(const std::optional<bool>& s) { return !s ? "" : *s ? "on" : "off"; }

// A switch the device does not report stays unknown in both its current and its after-reboot
// column.
std::optional<bool> SwitchOf(const Switch& s, bool afterReboot) {
    if (!s.present) return std::nullopt;
    return afterReboot ? s.afterReboot : s.current;
}

// Only cells holding a comma or a quote are quoted, with inner quotes doubled: a"b becomes "a""b".
std::string Cell(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The cells of one line, or nullopt when a quote is not as written.
std::optional<std::vector<std::string>> Cells(std::string_view line) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    while (true) {
        std::string cell;
        if (at < line.size() && line[at] == '"') {
            ++at;
            while (true) {
                if (at >= line.size()) return std::nullopt;
                if (line[at] == '"') {
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        cell += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                cell += line[at++];
            }
            if (at < line.size() && line[at] != ',') return std::nullopt;
        } else {
            const std::size_t end = std::min(line.find(',', at), line.size());
            cell = std::string(line.substr(at, end - at));
            if (cell.find('"') != std::string::npos) return std::nullopt;
            at = end;
        }
        cells.push_back(std::move(cell));
        // At the line's end the cells are returned; otherwise at sits on a comma, so a trailing
        // comma adds one more empty cell, and an empty line gives one empty cell.
        if (at >= line.size()) return cells;
        ++at;  // the comma
    }
}

// C0 control bytes and DEL count as control; bytes 0x80 and above pass, so multi-byte characters
// are kept.
bool HasControl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

// Copies one search row into snapshot form, keeping unknown switches apart from off.
SnapshotDevice SnapshotOf(const DeviceRow& row) {
    const DeviceRecord r = row.View();
    SnapshotDevice d;
    d.mac = r.Mac();
    d.interface = row.interfaceName;
    d.firmware = r.FirmwareText();
    d.writeProtected = r.WriteProtected();
    d.currentIp = r.CurrentIp();
    d.currentMask = r.CurrentMask();
    d.currentGateway = r.CurrentGateway();
    d.dhcpCurrent = SwitchOf(r.Dhcp(), false);
    d.autoIpCurrent = SwitchOf(r.AutoIp(), false);
    d.ipGleaningCurrent = SwitchOf(r.IpGleaning(), false);
    d.ip = r.AfterRebootIp();
    d.mask = r.AfterRebootMask();
    d.gateway = r.AfterRebootGateway();
    d.dhcp = SwitchOf(r.Dhcp(), true);
    d.autoIp = SwitchOf(r.AutoIp(), true);
    d.ipGleaning = SwitchOf(r.IpGleaning(), true);
    return d;
}

// Pairs each column name with its text, index for index with Columns(), so the values list must
// keep the same order.
std::vector<std::pair<std::string, std::string>> SnapshotFields(const SnapshotDevice& d) {
    const std::vector<std::string>& keys = Columns();
    const std::vector<std::string> values = {FormatMacAddress(d.mac),
                                             d.interface,
                                             d.firmware,
                                             d.writeProtected ? "true" : "false",
                                             FormatAddress(d.currentIp),
                                             FormatAddress(d.currentMask),
                                             FormatAddress(d.currentGateway),
                                             SwitchText(d.dhcpCurrent),
                                             SwitchText(d.autoIpCurrent),
                                             SwitchText(d.ipGleaningCurrent),
                                             FormatAddress(d.ip),
                                             FormatAddress(d.mask),
                                             FormatAddress(d.gateway),
                                             SwitchText(d.dhcp),
                                             SwitchText(d.autoIp),
                                             SwitchText(d.ipGleaning)};
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 0; i < keys.size(); ++i) fields.emplace_back(keys[i], values[i]);
    return fields;
}

// Every line, the end line included, ends with LF, which ReadSnapshot relies on to tell a complete
// file from a cut one. The interfaces line is left out when there are none.
std::string WriteSnapshot(const Snapshot& snapshot) {
    std::string text = std::string(Magic) + std::to_string(SnapshotVersion) + "\n";
    text += "# time: " + snapshot.time + "\n";
    text += "# host: " + snapshot.host + "\n";
    if (!snapshot.interfaces.empty()) {
        text += "# interfaces:";
        for (const std::string& name : snapshot.interfaces) text += " " + name;
        text += "\n";
    }
    for (std::size_t i = 0; i < Columns().size(); ++i) text += (i ? "," : "") + Columns()[i];
    text += "\n";
    for (const SnapshotDevice& device : snapshot.devices) {
        bool first = true;
        for (const auto& [key, value] : SnapshotFields(device)) {
            text += (first ? "" : ",") + Cell(value);
            first = false;
        }
        text += "\n";
    }
    const std::size_t n = snapshot.devices.size();
    // One device gives "# end: 1 device", any other count "# end: N devices"; ReadSnapshot accepts
    // either word with any count.
    text += std::string(EndMark) + std::to_string(n) + (n == 1 ? " device\n" : " devices\n");
    return text;
}

// Only the magic prefix is checked, not the version or anything after it.
bool LooksLikeSnapshot(const std::string& text) { return text.rfind(Magic, 0) == 0; }

// Reads in order: the magic line with its version, the "# " header lines, the column header, then
// device rows up to the end line. Every failure goes through refuse, which fills error when one is
// given and returns nullopt. Line numbers count from 1.
std::optional<Snapshot> ReadSnapshot(const std::string& text, SnapshotError* error) {
    int lineNumber = 0;
    std::size_t at = 0;
    // The next line without its LF; nullopt at the end of the text.
    const auto next = [&]() -> std::optional<std::string_view> {
        if (at >= text.size()) return std::nullopt;
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++lineNumber;
        return line;
    };
    const auto refuse = [&](int line, std::string why) -> std::optional<Snapshot> {
        if (error != nullptr) *error = {line, std::move(why)};
        return std::nullopt;
    };

    const auto first = next();
    if (!first || first->rfind(Magic, 0) != 0)
        return refuse(1, "not a snapshot: the first line is not '" + std::string(Magic) + "N'");
    const std::string_view versionText = first->substr(Magic.size());
    int version = 0;
    const auto [end, ec] =
        std::from_chars(versionText.data(), versionText.data() + versionText.size(), version);
    // The version must be the whole rest of the line and at least 1, so trailing text after the
    // digits, or a 0, is refused.
    if (ec != std::errc{} || end != versionText.data() + versionText.size() || version < 1)
        return refuse(1, "damaged: the format version is not a number");
    if (version > SnapshotVersion)
        return refuse(1, "format version " + std::to_string(version) +
                             " is newer than this program reads (" +
                             std::to_string(SnapshotVersion) + "); use a newer kelvaro-cli");

    Snapshot snapshot;
    bool haveTime = false, haveHost = false;
    std::optional<std::string_view> line;
    // Header lines are the "# " lines after the first, and the first line not starting so is taken
    // as the column header. Unknown keys are skipped and a repeated key overwrites the earlier
    // one. An "end" key here means the column header never came.
    while ((line = next()) && line->rfind("# ", 0) == 0) {
        const std::size_t colon = line->find(": ");
        if (colon == std::string_view::npos)
            return refuse(lineNumber, "damaged: expected '# KEY: VALUE'");
        const std::string_view key = line->substr(2, colon - 2);
        const std::string value(line->substr(colon + 2));
        if (HasControl(value)) return refuse(lineNumber, "damaged: a control character");
        if (key == "time") {
            snapshot.time = value;
            haveTime = !value.empty();
        } else if (key == "host") {
            snapshot.host = value;
            haveHost = !value.empty();
        } else if (key == "interfaces") {
            // Splits on single spaces and skips empty pieces, so two names separated by two spaces
            // still give exactly two names.
            std::size_t from = 0;
            while (from < value.size()) {
                const std::size_t space = std::min(value.find(' ', from), value.size());
                if (space > from) snapshot.interfaces.push_back(value.substr(from, space - from));
                from = space + 1;
            }
        } else if (key == "end") {
            return refuse(lineNumber, "damaged: the end comes before the header");
        }
    }
    // The text ran out before any line that does not start with "# ".
    if (!line) return refuse(lineNumber + 1, "truncated: the header is missing");
    if (!haveTime) return refuse(lineNumber, "damaged: no '# time: ' line before the header");
    if (!haveHost) return refuse(lineNumber, "damaged: no '# host: ' line before the header");
    {
        const auto header = Cells(*line);
        if (!header || *header != Columns())
            return refuse(lineNumber, "damaged: the header is not the snapshot's columns");
    }

    // Each (MAC, interface) pair may appear once; the same MAC on two interfaces is allowed.
    std::set<std::pair<MacAddress, std::string>> seen;
    while ((line = next())) {
        // The end line must count the rows read. from_chars parses the number, and the rest of the
        // line must be exactly " device" or " devices", so "# end: 3 devices" is accepted only
        // after three rows.
        if (line->rfind(EndMark, 0) == 0) {
            const std::string_view rest = line->substr(EndMark.size());
            std::size_t count = 0;
            const auto [countEnd, countEc] =
                std::from_chars(rest.data(), rest.data() + rest.size(), count);
            const std::string_view word(countEnd, rest.data() + rest.size() - countEnd);
            if (countEc != std::errc{} || (word != " device" && word != " devices"))
                return refuse(lineNumber, "damaged: the end line does not count the devices");
            if (count != snapshot.devices.size())
                return refuse(lineNumber, "damaged: the end line counts " + std::to_string(count) +
                                              " devices, the file holds " +
                                              std::to_string(snapshot.devices.size()));
            const int endLine = lineNumber;
            // After the end line only empty lines may follow; any other text is refused with the
            // end line's number.
            while ((line = next()))
                if (!line->empty())
                    return refuse(lineNumber,
                                  "damaged: text after the end line " + std::to_string(endLine));
            // A file whose last byte is not LF has its end line cut, since the end line is then
            // the last text.
            if (text.back() != '\n') return refuse(endLine, "truncated: the end line is cut");
            return snapshot;
        }
        // Device rows get the same control-character check as header values before being split.
        if (HasControl(*line)) return refuse(lineNumber, "damaged: a control character");
        const auto cells = Cells(*line);
        if (!cells) return refuse(lineNumber, "damaged: a quoted cell is not closed properly");
        if (cells->size() != Columns().size())
            return refuse(lineNumber, "damaged: expected " + std::to_string(Columns().size()) +
                                          " cells, found " + std::to_string(cells->size()));
        const auto& c = *cells;
        SnapshotDevice d;
        // why keeps the first problem found; later checks still run but do not overwrite it, and
        // the row is refused only after all its cells are read.
        std::string why;
        const auto mac = ParseMacAddress(c[0]);
        if (!mac) why = "'" + c[0] + "' is not a MAC address";
        if (mac) d.mac = *mac;
        d.interface = c[1];
        d.firmware = c[2];
        if (c[3] == "true" || c[3] == "false")
            d.writeProtected = c[3] == "true";
        else if (why.empty())
            why = "write_protected '" + c[3] + "' is not true or false";
        // Each address column is parsed by its index into Columns(): 4 to 6 are current values, 10
        // to 12 after-reboot values.
        for (const auto& [index, slot] :
             {std::tuple{4, &d.currentIp}, std::tuple{5, &d.currentMask},
              std::tuple{6, &d.currentGateway}, std::tuple{10, &d.ip}, std::tuple{11, &d.mask},
              std::tuple{12, &d.gateway}}) {
            const auto address = ParseAddress(c[index]);
            if (address)
                *slot = *address;
            else if (why.empty())
                why = Columns()[index] + " '" + c[index] + "' is not an address";
        }
        for (const auto& [index, slot] :
             {std::tuple{7, &d.dhcpCurrent}, std::tuple{8, &d.autoIpCurrent},
              std::tuple{9, &d.ipGleaningCurrent}, std::tuple{13, &d.dhcp},
              std::tuple{14, &d.autoIp}, std::tuple{15, &d.ipGleaning}}) {
            // A switch cell accepts on, off or empty, and empty leaves the optional unset.
            if (c[index] == "on" || c[index] == "off")
                *slot = c[index] == "on";
            else if (!c[index].empty() && why.empty())
                why = Columns()[index] + " '" + c[index] + "' is not on, off or empty";
        }
        // The duplicate check runs only on an otherwise valid row, so a bad row is reported for
        // its first problem instead.
        if (why.empty() && !seen.insert({d.mac, d.interface}).second)
            why = "MAC address " + c[0] + " on '" + c[1] + "' is listed twice";
        if (!why.empty()) return refuse(lineNumber, "damaged: " + why);
        snapshot.devices.push_back(std::move(d));
    }
    // The text ended without an end line, even if every row before it read fine.
    return refuse(lineNumber + 1, "truncated: the end line is missing");
}

// Returns the first rule a name breaks, or an empty text when it breaks none. A name has 1 to 100
// characters, starts with a letter or digit, then uses only letters, digits, ".", "_" or "-", and
// holds no "..". So "site-before" passes, while ".x" and "a..b" do not.
std::string SnapshotNameProblem(const std::string& name) {
    if (name.empty()) return "a snapshot's name is empty";
    if (name.size() > 100) return "a snapshot's name is longer than 100 characters";
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The letter and digit test is plain ASCII ranges, so any other byte, including a multi-byte
    // character, is refused.
    if (!alnum(name.front()))
        return "a snapshot's name begins with a letter or a digit, not '" +
               std::string(1, name.front()) + "'";
    for (char c : name)
        if (!alnum(c) && c != '.' && c != '_' && c != '-')
            return "a snapshot's name is a name, not a path: only letters, digits, '.', '_' and "
                   "'-'";
    if (name.find("..") != std::string::npos) return "a snapshot's name holds no '..'";
    return "";
}

}  // namespace kelvaro::cli
