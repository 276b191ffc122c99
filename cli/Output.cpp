#include "Output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

#include "AddressRules.h"
#include "IpSourceNames.h"

namespace kelvaro::cli {
namespace {

std::string CsvText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
    return "";
}

QJsonValue JsonValue(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    if (const auto* number = std::get_if<long long>(&value)) return static_cast<qint64>(*number);
    if (const auto* truth = std::get_if<bool>(&value)) return *truth;
    return QJsonValue::Null;
}

std::size_t DisplayWidth(const std::string& text) {
    // Counts UTF-8 lead bytes: one per character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string Switches(const ConfigDatagram& r) {
    struct Switch {
        const char* name;
        std::uint8_t capabilityBit;
        std::uint8_t flagBit;
    };
    const Switch switches[] = {{"DHCP", capability::Dhcp, flag::Dhcp},
                               {"IPGleaning", capability::IpGleaning, flag::IpGleaning},
                               {"AutoIP", capability::AutoIp, flag::AutoIp}};
    std::string text;
    for (const Switch& s : switches) {
        if ((r[field::Capabilities] & s.capabilityBit) == 0) continue;
        if (!text.empty()) text += ",";
        text += std::string(s.name) + ":" + OnOff(r[field::CurrentFlags] & s.flagBit) + ">" +
                OnOff(r[field::SavedFlags] & s.flagBit);
    }
    if (r[field::Capabilities] & capability::NbnsName) text += text.empty() ? "NBNS" : ",NBNS";
    return text.empty() ? "-" : text;
}

}  // namespace

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string FormatCsv(const std::vector<std::string>& keys, const std::vector<Record>& records) {
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += ',';
            out += CsvField(cells[i]);
        }
        out += "\r\n";
    };
    line(keys);
    for (const Record& record : records) {
        std::vector<std::string> cells;
        for (const Field& f : record) cells.push_back(CsvText(f.value));
        line(cells);
    }
    return out;
}

std::string FormatJson(const std::vector<Record>& records) {
    QJsonArray array;
    for (const Record& record : records) {
        QJsonObject object;
        for (const Field& f : record) object.insert(QString::fromLatin1(f.key), JsonValue(f.value));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const std::string& h : headers) widths.push_back(DisplayWidth(h));
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            out += cells[i];
            if (i + 1 < cells.size())
                out += std::string(widths[i] - DisplayWidth(cells[i]) + 2, ' ');
        }
        // An empty last cell leaves no padding behind.
        out.erase(out.find_last_not_of(' ') + 1);
        out += '\n';
    };
    line(headers);
    for (const auto& row : rows) line(row);
    return out;
}

std::string FormatSearchTable(const std::vector<DeviceRow>& rows) {
    const std::vector<std::string> headers = {
        "MAC",     "FIRMWARE",  "INTERFACE",    "SENDER",    "IP", "MASK",     "GATEWAY",
        "NEXT IP", "NEXT MASK", "NEXT GATEWAY", "IP SOURCE", "WP", "SWITCHES", "NOTES"};
    std::vector<std::vector<std::string>> cells;
    for (const DeviceRow& row : rows) {
        const ConfigDatagram& r = row.record;
        const std::string caption = FormatDeviceCaption(r);
        std::string source = "-";
        if (r[field::Capabilities] & capability::IpSources)
            source = std::string(IpSourceName(r[field::CurrentIpSource])) + " > " +
                     IpSourceName(r[field::SavedIpSource]);
        std::string wp = "-";
        if (row.WriteProtected())
            wp = "on";
        else if (r[field::Capabilities] & capability::WriteProtection)
            wp = "off";
        std::string notes;
        if ((r[field::Capabilities] & capability::Unknown) != 0 || r[field::CapabilitiesExt] != 0)
            notes = "unknown-parameters";
        if (row.duplicateMac) notes += notes.empty() ? "duplicate-mac" : " duplicate-mac";
        cells.push_back(
            {FormatMacAddress(row.Mac()), caption.substr(caption.find('v')),
             row.interfaceName.empty() ? "-" : row.interfaceName, DottedQuad(row.sender.address),
             DottedQuad(row.Address(field::CurrentIp)), DottedQuad(row.Address(field::CurrentMask)),
             DottedQuad(row.Address(field::CurrentGateway)),
             DottedQuad(row.Address(field::SavedIp)), DottedQuad(row.Address(field::SavedMask)),
             DottedQuad(row.Address(field::SavedGateway)), source, wp, Switches(r), notes});
    }
    return FormatTable(headers, cells);
}

}  // namespace kelvaro::cli
