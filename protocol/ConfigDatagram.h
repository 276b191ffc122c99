#pragma once

// The configuration datagram: one 128-byte block on UDP port 5002, read and written byte by byte.
//
//  bytes   Search request         Founded reply                Config request
//  0-21    "Dravomek20Lux-2-Search" "Dravomek20Lux-2-Founde"    "Dravomek20Lux-2-Config"
//  22      NUL                    'd'                          NUL
//  23      SearchGuard[0]         NUL                          ConfigGuard[0]
//  24-25   SearchGuard[1..2]      firmware major, minor        ConfigGuard[1..2]
//  26-31   zero                   MAC address                  MAC address (from the reply)
//  32      zero                   Capabilities                 as reported
//  33      zero                   CapabilitiesExt              as reported
//  34      zero                   SavedFlags                   reported, bits 0-2 may be set
//  36-47   zero                   SavedIp, SavedMask, SavedGateway          edited values
//  64, 65  zero                   SavedIpSource, CurrentIpSource (low five bits)  as reported
//  66      zero                   CurrentFlags                 as reported
//  68-79   zero                   CurrentIp, CurrentMask, CurrentGateway    as reported
//  35, 48-63, 67, 80-127: never interpreted; kept and sent back unchanged.
//
// Addresses are four bytes in display order: 192.168.0.10 is C0 A8 00 0A.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvaro {

constexpr std::uint16_t ConfigPort = 5002;
// The devices' text exchange: one datagram of text in, one answer out.
constexpr std::uint16_t TextPort = 5001;
constexpr std::size_t DatagramSize = 128;
constexpr std::size_t DeviceSlots = 128;

using ConfigDatagram = std::array<std::uint8_t, DatagramSize>;
using DeviceTableSlots = std::array<ConfigDatagram, DeviceSlots>;

namespace field {
constexpr std::size_t FirmwareMajor = 24;
constexpr std::size_t FirmwareMinor = 25;
constexpr std::size_t MacAddress = 26;  // 6 bytes
constexpr std::size_t Capabilities = 32;
constexpr std::size_t CapabilitiesExt = 33;
constexpr std::size_t SavedFlags = 34;
constexpr std::size_t SavedIp = 36;
constexpr std::size_t SavedMask = 40;
constexpr std::size_t SavedGateway = 44;
constexpr std::size_t SavedIpSource = 64;
constexpr std::size_t CurrentIpSource = 65;
constexpr std::size_t CurrentFlags = 66;
constexpr std::size_t CurrentIp = 68;
constexpr std::size_t CurrentMask = 72;
constexpr std::size_t CurrentGateway = 76;
}  // namespace field

namespace capability {
constexpr std::uint8_t Dhcp = 0x01;
constexpr std::uint8_t IpGleaning = 0x02;
constexpr std::uint8_t AutoIp = 0x04;
constexpr std::uint8_t NbnsName = 0x08;
constexpr std::uint8_t IpSources = 0x10;
constexpr std::uint8_t WriteProtection = 0x20;
constexpr std::uint8_t Unknown = 0xC0;
}  // namespace capability

namespace flag {
constexpr std::uint8_t Dhcp = 0x01;
constexpr std::uint8_t IpGleaning = 0x02;
constexpr std::uint8_t AutoIp = 0x04;
constexpr std::uint8_t WriteProtected = 0x20;  // SavedFlags only
// The address-mode switches a write may set and a reboot carries from SavedFlags into
// CurrentFlags; every other bit goes back to the device as it reported it.
constexpr std::uint8_t Switches = Dhcp | IpGleaning | AutoIp;
}  // namespace flag

constexpr std::uint8_t IpSourceCodeMask = 0x1F;

// Fixed per-command guard values, sent with the request header unchanged.
constexpr std::array<std::uint8_t, 3> SearchGuard{0x01, 0x5A, 0x3C};
constexpr std::array<std::uint8_t, 3> ConfigGuard{0x02, 0xC3, 0x96};

constexpr std::size_t FoundedHeaderSize = 24;
constexpr std::size_t ConfigHeaderSize = 26;

extern const ConfigDatagram SearchRequest;
extern const std::array<std::uint8_t, FoundedHeaderSize> FoundedHeader;
extern const std::array<std::uint8_t, ConfigHeaderSize> ConfigHeader;

// A Founded reply: at least 24 bytes whose first 24 equal FoundedHeader, NUL at byte 23 included.
bool IsFoundedReply(const std::uint8_t* data, std::size_t size);

// Stores a reply in a slot: its first 128 bytes; what a short reply lacks reads as zero.
void StoreFoundedReply(ConfigDatagram& slot, const std::uint8_t* data, std::size_t size);

// The device list caption: MAC in upper-case hex, five spaces, "v", major and minor in %2d.
std::string FormatDeviceCaption(const ConfigDatagram& record);

// "%1.1d.%1.1d.%1.1d.%1.1d" of the four bytes at `address`.
std::string FormatDottedQuad(const std::uint8_t* address);

// A copy of a device's record with ConfigHeader laid over bytes 0-25.
ConfigDatagram MakeConfigRequest(const ConfigDatagram& record);

constexpr int DottedQuadValid = 0;
constexpr int DottedQuadInvalid = 2;
constexpr std::size_t DottedQuadMaxLength = 255;

// Parses dotted-quad text (8-bit characters) into four bytes. Separators are runs of '.' and ' ';
// each run counts once. Returns DottedQuadValid or DottedQuadInvalid; bytes written before a
// failure stay written, and nothing is ever written past the fourth byte. A number above 255
// makes the text invalid.
int ParseDottedQuad(std::string_view text, std::uint8_t* address);

}  // namespace kelvaro
