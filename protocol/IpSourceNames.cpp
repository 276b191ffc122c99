/*
 * Builds the code-to-name table once at compile time, and maps a device's IP-source byte to its
 * name by masking off the bits above the code.
 */
#include "IpSourceNames.h"

namespace kelvaro {
namespace {
constexpr std::array<const char*, IpSourceCodeCount> MakeIpSourceNames() {
    std::array<const char*, IpSourceCodeCount> names{};
    // Codes left unnamed, such as 6 or 9 to 15, read as "?".
    for (auto& name : names) name = "?";
    names[0] = "unknown";
    names[1] = "Jumper default";
    names[2] = "EEPROM";
    names[3] = "EEPROM corrected";
    names[4] = "DHCP startup";
    names[5] = "DHCP";
    names[7] = "AutoIP";
    names[8] = "IP Gleaning";
    names[16] = "Factory default";
    names[17] = "Manual";
    return names;
}
}  // namespace

const std::array<const char*, IpSourceCodeCount> IpSourceNames = MakeIpSourceNames();

const char* IpSourceName(std::uint8_t sourceByte) {
    // Example: 0xA4 & 31 = 4, which gives "DHCP startup".
    return IpSourceNames[sourceByte & (IpSourceCodeCount - 1)];
}

}  // namespace kelvaro
