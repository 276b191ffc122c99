/*
 * RowFields flattens one found reply into the named fields that every output format uses. It reads
 * the reply's record view together with the row's interface, sender and duplicate flag, and it
 * emits them in the order of DeviceFieldKeys. The small helpers turn a part the record may lack
 * into an empty FieldValue instead of a value, so every key is present and only its value can be
 * missing.
 */
#include "DeviceRows.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "Output.h"

namespace kelvaro::cli {
namespace {

// A switch that the record does not report has an empty value, not false, for both its current and
// its after-reboot state.
FieldValue Current(const Switch& s) { return s.present ? FieldValue{s.current} : FieldValue{}; }
FieldValue AfterReboot(const Switch& s) {
    return s.present ? FieldValue{s.afterReboot} : FieldValue{};
}

// For a record without IP sources, the source's name and code are both empty, whatever the source
// holds.
FieldValue SourceName(const DeviceRecord& r, const IpSource& source) {
    return r.HasIpSources() ? FieldValue{std::string(source.name)} : FieldValue{};
}
FieldValue SourceCode(const DeviceRecord& r, const IpSource& source) {
    return r.HasIpSources() ? FieldValue{static_cast<long long>(source.code)} : FieldValue{};
}

// Every address field is the address as text, formatted by FormatAddress.
FieldValue Address(const Ipv4Address& address) { return FormatAddress(address); }

}  // namespace

// This list and the record that RowFields builds must name the same keys in the same order. Fields
// are looked up by these keys, and they are laid out in this order.
const std::vector<std::string> DeviceFieldKeys = {
    "mac",
    "firmware",
    "firmware_major",
    "firmware_minor",
    "interface",
    "sender",
    "sender_port",
    "current_ip",
    "current_mask",
    "current_gateway",
    "after_reboot_ip",
    "after_reboot_mask",
    "after_reboot_gateway",
    "current_ip_source",
    "current_ip_source_code",
    "after_reboot_ip_source",
    "after_reboot_ip_source_code",
    "write_protection",
    "write_protected",
    "dhcp_current",
    "dhcp_after_reboot",
    "ip_gleaning_current",
    "ip_gleaning_after_reboot",
    "auto_ip_current",
    "auto_ip_after_reboot",
    "nbns",
    "unknown_parameters",
    "duplicate_mac",
    "modes",
    "next_modes",
};

// The record view is taken once, and every field is read from it. The interface is an empty value,
// not empty text, when the row has no interface name.
Record RowFields(const DeviceRow& row) {
    const DeviceRecord r = row.View();
    return {
        {"mac", r.MacText()},
        {"firmware", r.FirmwareText()},
        {"firmware_major", static_cast<long long>(r.FirmwareMajor())},
        {"firmware_minor", static_cast<long long>(r.FirmwareMinor())},
        {"interface", row.interfaceName.empty() ? FieldValue{} : FieldValue{row.interfaceName}},
        {"sender", Address(row.sender.address)},
        {"sender_port", static_cast<long long>(row.sender.port)},
        {"current_ip", Address(r.CurrentIp())},
        {"current_mask", Address(r.CurrentMask())},
        {"current_gateway", Address(r.CurrentGateway())},
        {"after_reboot_ip", Address(r.AfterRebootIp())},
        {"after_reboot_mask", Address(r.AfterRebootMask())},
        {"after_reboot_gateway", Address(r.AfterRebootGateway())},
        {"current_ip_source", SourceName(r, r.CurrentIpSource())},
        {"current_ip_source_code", SourceCode(r, r.CurrentIpSource())},
        {"after_reboot_ip_source", SourceName(r, r.AfterRebootIpSource())},
        {"after_reboot_ip_source_code", SourceCode(r, r.AfterRebootIpSource())},
        {"write_protection", r.HasWriteProtection()},
        {"write_protected", r.WriteProtected()},
        {"dhcp_current", Current(r.Dhcp())},
        {"dhcp_after_reboot", AfterReboot(r.Dhcp())},
        {"ip_gleaning_current", Current(r.IpGleaning())},
        {"ip_gleaning_after_reboot", AfterReboot(r.IpGleaning())},
        {"auto_ip_current", Current(r.AutoIp())},
        {"auto_ip_after_reboot", AfterReboot(r.AutoIp())},
        {"nbns", r.HasNbnsName()},
        {"unknown_parameters", r.HasUnknownParameters()},
        {"duplicate_mac", row.duplicateMac},
        {"modes", AddressModesValue(r, FlagsMoment::Now)},
        {"next_modes", AddressModesValue(r, FlagsMoment::AfterReboot)},
    };
}

}  // namespace kelvaro::cli
