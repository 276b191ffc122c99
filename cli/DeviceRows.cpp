#include "DeviceRows.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "AddressRules.h"
#include "IpSourceNames.h"

namespace kelvaro::cli {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A switch's state now and after reboot, or nothing when the device lacks the switch.
FieldValue Switch(const ConfigDatagram& record, std::uint8_t capabilityBit, std::size_t flags,
                  std::uint8_t flagBit) {
    if ((record[field::Capabilities] & capabilityBit) == 0) return {};
    return (record[flags] & flagBit) != 0;
}

FieldValue SourceName(const ConfigDatagram& record, std::size_t offset) {
    if ((record[field::Capabilities] & capability::IpSources) == 0) return {};
    return std::string(IpSourceName(record[offset]));
}

FieldValue SourceCode(const ConfigDatagram& record, std::size_t offset) {
    if ((record[field::Capabilities] & capability::IpSources) == 0) return {};
    return static_cast<long long>(record[offset] & IpSourceCodeMask);
}

}  // namespace

std::optional<MacAddress> ParseMacAddress(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0 && text[i * 3 - 1] != separator) return std::nullopt;
        const int high = HexDigit(text[i * 3]);
        const int low = HexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::string FormatMacAddress(const MacAddress& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", unsigned{mac[0]},
                  unsigned{mac[1]}, unsigned{mac[2]}, unsigned{mac[3]}, unsigned{mac[4]},
                  unsigned{mac[5]});
    return text;
}

MacAddress MacOf(const ConfigDatagram& record) {
    MacAddress mac;
    std::copy_n(record.begin() + field::MacAddress, mac.size(), mac.begin());
    return mac;
}

Ipv4Address DeviceRow::Address(std::size_t offset) const {
    Ipv4Address address;
    std::copy_n(record.begin() + static_cast<long>(offset), address.size(), address.begin());
    return address;
}

bool DeviceRow::WriteProtected() const {
    return (record[field::SavedFlags] & flag::WriteProtected) != 0;
}

void MarkDuplicateMacs(std::vector<DeviceRow>& rows) {
    std::map<MacAddress, std::set<Ipv4Address>> senders;
    for (const DeviceRow& row : rows) senders[row.Mac()].insert(row.sender.address);
    for (DeviceRow& row : rows) row.duplicateMac = senders[row.Mac()].size() > 1;
}

std::vector<Field> RowFields(const DeviceRow& row) {
    const ConfigDatagram& r = row.record;
    const std::uint8_t capabilities = r[field::Capabilities];
    const auto address = [&](std::size_t offset) -> FieldValue {
        return DottedQuad(row.Address(offset));
    };
    // The window's list caption: the MAC address, five spaces, then the version.
    const std::string caption = FormatDeviceCaption(r);
    return {
        {"mac", FormatMacAddress(row.Mac())},
        {"firmware", caption.substr(caption.find('v'))},
        {"firmware_major", static_cast<long long>(r[field::FirmwareMajor])},
        {"firmware_minor", static_cast<long long>(r[field::FirmwareMinor])},
        {"interface", row.interfaceName.empty() ? FieldValue{} : FieldValue{row.interfaceName}},
        {"sender", DottedQuad(row.sender.address)},
        {"sender_port", static_cast<long long>(row.sender.port)},
        {"current_ip", address(field::CurrentIp)},
        {"current_mask", address(field::CurrentMask)},
        {"current_gateway", address(field::CurrentGateway)},
        {"after_reboot_ip", address(field::SavedIp)},
        {"after_reboot_mask", address(field::SavedMask)},
        {"after_reboot_gateway", address(field::SavedGateway)},
        {"current_ip_source", SourceName(r, field::CurrentIpSource)},
        {"current_ip_source_code", SourceCode(r, field::CurrentIpSource)},
        {"after_reboot_ip_source", SourceName(r, field::SavedIpSource)},
        {"after_reboot_ip_source_code", SourceCode(r, field::SavedIpSource)},
        {"write_protection", (capabilities & capability::WriteProtection) != 0},
        {"write_protected", row.WriteProtected()},
        {"dhcp_current", Switch(r, capability::Dhcp, field::CurrentFlags, flag::Dhcp)},
        {"dhcp_after_reboot", Switch(r, capability::Dhcp, field::SavedFlags, flag::Dhcp)},
        {"ip_gleaning_current",
         Switch(r, capability::IpGleaning, field::CurrentFlags, flag::IpGleaning)},
        {"ip_gleaning_after_reboot",
         Switch(r, capability::IpGleaning, field::SavedFlags, flag::IpGleaning)},
        {"auto_ip_current", Switch(r, capability::AutoIp, field::CurrentFlags, flag::AutoIp)},
        {"auto_ip_after_reboot", Switch(r, capability::AutoIp, field::SavedFlags, flag::AutoIp)},
        {"nbns", (capabilities & capability::NbnsName) != 0},
        {"unknown_parameters",
         (capabilities & capability::Unknown) != 0 || r[field::CapabilitiesExt] != 0},
        {"duplicate_mac", row.duplicateMac},
    };
}

std::vector<std::string> RowFieldKeys() {
    std::vector<std::string> keys;
    for (const Field& f : RowFields(DeviceRow{})) keys.push_back(f.key);
    return keys;
}

}  // namespace kelvaro::cli
