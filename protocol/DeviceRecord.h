#pragma once

// A device's Founded record read by name: the one place where the bytes of a record become a MAC
// address, a firmware version, addresses, IP sources, switches and protection. The window, the
// command line, the simulator and the benchmark read records through it. Also the one MAC text
// parser and formatter, and the strict dotted-quad parser of the command line and the tools.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ConfigDatagram.h"
#include "SocketLayer.h"

namespace kelvaro {

using MacAddress = std::array<std::uint8_t, 6>;

// A MAC address as people type it, hex digits in either case: six pairs all joined by ':' or all
// by '-' (00:1A:2B:3C:4D:5E), twelve digits with nothing between them (001A2B3C4D5E), or three
// groups of four joined by '.' (001a.2b3c.4d5e).
std::optional<MacAddress> ParseMacAddress(std::string_view text);
// The one message for text that ParseMacAddress refuses: "'TEXT' is not a MAC address like ...".
std::string NotAMacAddress(std::string_view text);
// False for an address no single device has: all zeros, or a group (multicast) address.
bool IsDeviceMac(const MacAddress& mac);
// Upper-case hex joined by `separator`, as the device list writes it with '-'.
std::string FormatMacAddress(const MacAddress& mac, char separator = '-');

// Four decimal numbers of one to three digits, 0 to 255, joined by single dots, nothing else:
// "198.18.0.10". Stricter than the window's field parser (ParseDottedQuad), which reads runs of
// separators and empty numbers as zero; text typed into a command is taken only as it stands.
std::optional<Ipv4Address> ParseAddress(std::string_view text);
// "%d.%d.%d.%d" of the four bytes.
std::string FormatAddress(const Ipv4Address& address);

// One switch a device may have: whether it has it, and its state now and after reboot.
struct Switch {
    bool present = false;
    bool current = false;
    bool afterReboot = false;
};

// The address-mode switches, in the order in which every list of them is given.
enum class AddressMode { Dhcp, IpGleaning, AutoIp };
constexpr std::array<AddressMode, 3> AddressModes = {AddressMode::Dhcp, AddressMode::IpGleaning,
                                                     AddressMode::AutoIp};

// What stands for one switch: its bit in the flags bytes, its bit in Capabilities, its name in
// options and the modes fields ("ip-gleaning"), and its key in plan columns and reasons
// ("ip_gleaning").
struct AddressModeFacts {
    AddressMode mode;
    std::uint8_t flagBit;
    std::uint8_t capabilityBit;
    const char* name;
    const char* key;
};
// In AddressModes order.
constexpr std::array<AddressModeFacts, 3> AddressModeTable = {{
    {AddressMode::Dhcp, flag::Dhcp, capability::Dhcp, "dhcp", "dhcp"},
    {AddressMode::IpGleaning, flag::IpGleaning, capability::IpGleaning, "ip-gleaning",
     "ip_gleaning"},
    {AddressMode::AutoIp, flag::AutoIp, capability::AutoIp, "autoip", "autoip"},
}};
constexpr const AddressModeFacts& FactsOf(AddressMode mode) {
    return AddressModeTable[static_cast<std::size_t>(mode)];
}

// Which flags byte a reading of the switches takes: CurrentFlags or SavedFlags.
enum class FlagsMoment { Now, AfterReboot };

// One address-mode switch at one moment: whether the device has it, and whether it is on.
struct AddressModeState {
    AddressMode mode;
    bool present = false;
    bool on = false;  // never for a switch the device does not have
};

// One IP source: its code (low five bits) and its display name.
struct IpSource {
    std::uint8_t code = 0;
    const char* name = "";
};

// A read-only view of a record; the record must outlive it.
class DeviceRecord {
public:
    explicit DeviceRecord(const ConfigDatagram& record) : record_(record) {}

    const ConfigDatagram& Bytes() const { return record_; }
    MacAddress Mac() const;
    std::string MacText(char separator = '-') const { return FormatMacAddress(Mac(), separator); }

    int FirmwareMajor() const { return record_[field::FirmwareMajor]; }
    int FirmwareMinor() const { return record_[field::FirmwareMinor]; }
    // "3.7": the version alone, without the padding of the list caption.
    std::string FirmwareText() const;

    Ipv4Address CurrentIp() const { return AddressAt(field::CurrentIp); }
    Ipv4Address CurrentMask() const { return AddressAt(field::CurrentMask); }
    Ipv4Address CurrentGateway() const { return AddressAt(field::CurrentGateway); }
    Ipv4Address AfterRebootIp() const { return AddressAt(field::SavedIp); }
    Ipv4Address AfterRebootMask() const { return AddressAt(field::SavedMask); }
    Ipv4Address AfterRebootGateway() const { return AddressAt(field::SavedGateway); }

    bool HasIpSources() const { return Has(capability::IpSources); }
    IpSource CurrentIpSource() const { return SourceAt(field::CurrentIpSource); }
    IpSource AfterRebootIpSource() const { return SourceAt(field::SavedIpSource); }

    Switch Dhcp() const { return SwitchOf(capability::Dhcp, flag::Dhcp); }
    Switch IpGleaning() const { return SwitchOf(capability::IpGleaning, flag::IpGleaning); }
    Switch AutoIp() const { return SwitchOf(capability::AutoIp, flag::AutoIp); }
    bool HasNbnsName() const { return Has(capability::NbnsName); }
    // The three switches in AddressModes order: present as Capabilities bits 0-2 say, on as
    // the flags byte of `moment` says. A flag bit of a switch the device does not have is not
    // a switch that is on.
    std::array<AddressModeState, 3> AddressModeStates(FlagsMoment moment) const;
    // A switch's flag bit at `moment` as the device reports it, whether or not it has the
    // switch: the window shows the bits as they came.
    bool SwitchFlag(AddressMode mode, FlagsMoment moment) const;
    // The after-reboot flags byte whole: the switches, write protection and bits kept as sent.
    std::uint8_t AfterRebootFlags() const { return record_[field::SavedFlags]; }

    // The device can be write-protected, and whether it is now.
    bool HasWriteProtection() const { return Has(capability::WriteProtection); }
    bool WriteProtected() const { return (record_[field::SavedFlags] & flag::WriteProtected) != 0; }

    // The device reports parameters this system does not know: capability bits 6-7, or any bit
    // of the extended capabilities byte.
    bool HasUnknownParameters() const {
        return (record_[field::Capabilities] & capability::Unknown) != 0 ||
               record_[field::CapabilitiesExt] != 0;
    }

private:
    bool Has(std::uint8_t bit) const { return (record_[field::Capabilities] & bit) != 0; }
    Ipv4Address AddressAt(std::size_t offset) const;
    IpSource SourceAt(std::size_t offset) const;
    Switch SwitchOf(std::uint8_t capabilityBit, std::uint8_t flagBit) const;

    const ConfigDatagram& record_;
};

// What a Config request asks a device to hold after its next reboot.
struct ConfigTargets {
    Ipv4Address ip{};
    Ipv4Address mask{};
    Ipv4Address gateway{};
    std::uint8_t flags = 0;  // the after-reboot flags byte, as AfterRebootFlags() reads it
};

// `flags` with one address-mode switch turned on or off; every other bit as it was.
std::uint8_t WithSwitch(std::uint8_t flags, AddressMode mode, bool on);

// Lays the after-reboot address, mask, gateway and flags of `targets` into `request`; every
// other byte stays as it is.
void SetAfterRebootTargets(ConfigDatagram& request, const ConfigTargets& targets);
// A device's record as a Config request (MakeConfigRequest) that asks for `targets`.
ConfigDatagram MakeConfigRequest(const ConfigDatagram& record, const ConfigTargets& targets);

// Writes four address bytes into a record at `offset` (one of the field:: address offsets).
void WriteAddressAt(ConfigDatagram& record, std::size_t offset, const Ipv4Address& address);

}  // namespace kelvaro
