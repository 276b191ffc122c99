/*
 * Turns the bytes of a device record into typed values and back. A DeviceRecord holds a reference
 * to a ConfigDatagram and reads each field at its field:: offset on demand: it copies MAC and
 * address bytes out, and it tests Capabilities bits before it reports a switch. Free functions
 * parse and format MAC and dotted-quad text, and the request builders write address and flags
 * bytes into a copy of a record. The per-switch helpers all go through AddressModeTable, so its
 * order must match the AddressMode enum.
 */
#include "DeviceRecord.h"

#include <algorithm>
#include <cstdio>

#include "IpSourceNames.h"

namespace kelvaro {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<MacAddress> ParseMacAddress(std::string_view text) {
    // The forms people type: six pairs of hex digits joined all by ':' or all by '-', twelve
    // digits with no separator, or three groups of four joined by '.'. Either case.
    std::size_t group = 0;  // hex digits between two separators
    char separator = '\0';
    // The length alone picks the form: 17 is six pairs with five separators, 14 is three groups of
    // four with two dots, and 12 is bare digits; any other length is refused. The separator of the
    // 17 form is read from position 2, and every other separator must match it, so
    // "00:1A-2B:3C:4D:5E" is refused.
    if (text.size() == 17) {
        separator = text[2];
        group = 2;
    } else if (text.size() == 14) {
        separator = '.';
        group = 4;
    } else if (text.size() == 12) {
        group = 12;
    } else {
        return std::nullopt;
    }
    if (group == 2 && separator != ':' && separator != '-') return std::nullopt;
    MacAddress mac{};
    std::size_t digits = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A separator sits wherever the position plus one is a multiple of the group size plus
        // one: positions 2, 5, 8, 11 and 14 for pairs, and 4 and 9 for groups of four. The bare
        // form has no separator and never takes this branch.
        if ((at + 1) % (group + 1) == 0 && separator != '\0') {
            if (text[at] != separator) return std::nullopt;
            continue;
        }
        const int value = HexDigit(text[at]);
        if (value < 0) return std::nullopt;
        // Two digits fill one byte, the first shifted up four bits: "1A" gives 1, then 1 * 16 + 10
        // = 26.
        mac[digits / 2] = static_cast<std::uint8_t>(mac[digits / 2] * 16 + value);
        ++digits;
    }
    if (digits != 12) return std::nullopt;
    return mac;
}

std::string NotAMacAddress(std::string_view text) {
    return "'" + std::string(text) + "' is not a MAC address like 00:1A:2B:3C:4D:5E";
}

bool IsDeviceMac(const MacAddress& mac) {
    // Bit 0 of the first byte marks a group (multicast or broadcast) address.
    return (mac[0] & 0x01) == 0 && mac != MacAddress{};
}

std::string FormatMacAddress(const MacAddress& mac, char separator) {
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        char digits[3];
        // "%2.2X" writes exactly two upper-case digits, so byte 10 becomes "0A"; the three-char
        // buffer holds them and the terminating zero.
        std::snprintf(digits, sizeof digits, "%2.2X", unsigned{mac[i]});
        if (i > 0) text += separator;
        text += digits;
    }
    return text;
}

std::optional<Ipv4Address> ParseAddress(std::string_view text) {
    Ipv4Address address{};
    std::size_t at = 0;
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        int value = 0;
        std::size_t digits = 0;
        // At most four digits are read, enough to refuse an over-long number by the count check
        // below while the value stays under 10000. Leading zeros are accepted, so "010" reads as
        // 10.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        address[part] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

std::string FormatAddress(const Ipv4Address& address) { return FormatDottedQuad(address.data()); }

MacAddress DeviceRecord::Mac() const {
    MacAddress mac;
    std::copy_n(record_.begin() + field::MacAddress, mac.size(), mac.begin());
    return mac;
}

std::string DeviceRecord::FirmwareText() const {
    return std::to_string(FirmwareMajor()) + "." + std::to_string(FirmwareMinor());
}

Ipv4Address DeviceRecord::AddressAt(std::size_t offset) const {
    Ipv4Address address;
    std::copy_n(record_.begin() + static_cast<long>(offset), address.size(), address.begin());
    return address;
}

IpSource DeviceRecord::SourceAt(std::size_t offset) const {
    // The code keeps only the bits of IpSourceCodeMask, while the name is looked up from the whole
    // byte.
    return {static_cast<std::uint8_t>(record_[offset] & IpSourceCodeMask),
            IpSourceName(record_[offset])};
}

Switch DeviceRecord::SwitchOf(std::uint8_t capabilityBit, std::uint8_t flagBit) const {
    // Without the capability bit, the switch reads as absent and off at both moments, whatever its
    // flag bits hold.
    if (!Has(capabilityBit)) return {};
    return {true, (record_[field::CurrentFlags] & flagBit) != 0,
            (record_[field::SavedFlags] & flagBit) != 0};
}

std::array<AddressModeState, 3> DeviceRecord::AddressModeStates(FlagsMoment moment) const {
    const std::uint8_t flags =
        record_[moment == FlagsMoment::Now ? field::CurrentFlags : field::SavedFlags];
    std::array<AddressModeState, 3> states{};
    for (std::size_t i = 0; i < AddressModeTable.size(); ++i) {
        const AddressModeFacts& facts = AddressModeTable[i];
        const bool present = Has(facts.capabilityBit);
        states[i] = {facts.mode, present, present && (flags & facts.flagBit) != 0};
    }
    return states;
}

namespace {
std::uint8_t SwitchBit(AddressMode mode) { return FactsOf(mode).flagBit; }
}  // namespace

bool DeviceRecord::SwitchFlag(AddressMode mode, FlagsMoment moment) const {
    const std::uint8_t flags =
        record_[moment == FlagsMoment::Now ? field::CurrentFlags : field::SavedFlags];
    return (flags & SwitchBit(mode)) != 0;
}

std::uint8_t WithSwitch(std::uint8_t flags, AddressMode mode, bool on) {
    return static_cast<std::uint8_t>(on ? flags | SwitchBit(mode) : flags & ~SwitchBit(mode));
}

void SetAfterRebootTargets(ConfigDatagram& request, const ConfigTargets& targets) {
    WriteAddressAt(request, field::SavedIp, targets.ip);
    WriteAddressAt(request, field::SavedMask, targets.mask);
    WriteAddressAt(request, field::SavedGateway, targets.gateway);
    request[field::SavedFlags] = targets.flags;
}

ConfigDatagram MakeConfigRequest(const ConfigDatagram& record, const ConfigTargets& targets) {
    // The base request is built first and the targets are laid over it, so they replace whatever
    // it held in the saved address, mask, gateway and flags bytes.
    ConfigDatagram request = MakeConfigRequest(record);
    SetAfterRebootTargets(request, targets);
    return request;
}

void WriteAddressAt(ConfigDatagram& record, std::size_t offset, const Ipv4Address& address) {
    std::copy(address.begin(), address.end(), record.begin() + static_cast<long>(offset));
}

}  // namespace kelvaro
