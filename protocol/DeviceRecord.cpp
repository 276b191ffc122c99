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
    constexpr std::size_t Length = 6 * 2 + 5;
    if (text.size() != Length) return std::nullopt;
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

std::string FormatMacAddress(const MacAddress& mac, char separator) {
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        char digits[3];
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
    return {static_cast<std::uint8_t>(record_[offset] & IpSourceCodeMask),
            IpSourceName(record_[offset])};
}

Switch DeviceRecord::SwitchOf(std::uint8_t capabilityBit, std::uint8_t flagBit) const {
    if (!Has(capabilityBit)) return {};
    return {true, (record_[field::CurrentFlags] & flagBit) != 0,
            (record_[field::SavedFlags] & flagBit) != 0};
}

std::array<AddressModeState, 3> DeviceRecord::AddressModeStates(FlagsMoment moment) const {
    // In AddressModes order. A switch's capability bit and its flag bits sit at one place.
    static_assert(capability::Dhcp == flag::Dhcp && capability::IpGleaning == flag::IpGleaning &&
                  capability::AutoIp == flag::AutoIp);
    constexpr std::uint8_t Bits[] = {flag::Dhcp, flag::IpGleaning, flag::AutoIp};
    const std::uint8_t flags =
        record_[moment == FlagsMoment::Now ? field::CurrentFlags : field::SavedFlags];
    std::array<AddressModeState, 3> states{};
    for (std::size_t i = 0; i < AddressModes.size(); ++i) {
        const bool present = Has(Bits[i]);
        states[i] = {AddressModes[i], present, present && (flags & Bits[i]) != 0};
    }
    return states;
}

void WriteAddressAt(ConfigDatagram& record, std::size_t offset, const Ipv4Address& address) {
    std::copy(address.begin(), address.end(), record.begin() + static_cast<long>(offset));
}

}  // namespace kelvaro
