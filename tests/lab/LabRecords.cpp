/*
 * Builds what lab tests expect from a simulated device and runs a full search for them. A
 * DeviceDescription yields two views of the same values: the simulator's command-line arguments,
 * and the exact record the search should store for that device's reply. SearchLab runs the real
 * search and returns the table with one caption per stored slot. Hex and HexAll turn records into
 * text, so expectations compare byte for byte and failures print readably.
 */
#include "LabRecords.h"

#include <algorithm>
#include <cstdio>

#include "LabDevice.h"
#include "SimulatorOptions.h"
#include "SocketLibraryUse.h"

namespace kelvaro::lab {
namespace {

// Addresses go to the simulator as dotted quads, the form it takes for its address options.
std::string Dotted(const Ipv4Address& address) { return FormatDottedQuad(address.data()); }

std::string Number(unsigned value) { return std::to_string(value); }

// The caller picks an offset that leaves room for four bytes, e.g. 76 for the current gateway
// fills bytes 76 to 79.
void Put(ConfigDatagram& record, std::size_t at, const Ipv4Address& address) {
    std::copy(address.begin(), address.end(), record.begin() + static_cast<long>(at));
}

}  // namespace

std::vector<std::string> DeviceDescription::Arguments() const {
    // Numbers are written in decimal, and the version as major.minor, e.g. major 5 and minor 3
    // give "5.3".
    std::vector<std::string> arguments = {"--mac",
                                          mac,
                                          "--version",
                                          Number(major) + "." + Number(minor),
                                          "--capabilities",
                                          Number(capabilities),
                                          "--saved-flags",
                                          Number(savedFlags),
                                          "--current-flags",
                                          Number(currentFlags),
                                          "--saved-source",
                                          Number(savedSource),
                                          "--current-source",
                                          Number(currentSource),
                                          "--saved-ip",
                                          Dotted(savedIp),
                                          "--saved-mask",
                                          Dotted(savedMask),
                                          "--saved-gateway",
                                          Dotted(savedGateway),
                                          "--current-ip",
                                          Dotted(currentIp),
                                          "--current-mask",
                                          Dotted(currentMask),
                                          "--current-gateway",
                                          Dotted(currentGateway)};
    // The tail is passed only when it has bytes, placed from offset 80, the same offset
    // FoundedReply copies it to.
    if (!tail.empty()) {
        arguments.push_back("--raw");
        arguments.push_back("80=" + devsim::ToHex(tail.data(), tail.size()));
    }
    return arguments;
}

ConfigDatagram DeviceDescription::FoundedReply() const {
    // The record starts zeroed, so every byte not set below, such as 33, 35 and 48 to 63, stays 0
    // in the expected record.
    ConfigDatagram reply{};
    const std::string header = "Dravomek20Lux-2-Founded";
    std::copy(header.begin(), header.end(), reply.begin());  // byte 23 stays NUL
    reply[24] = major;
    reply[25] = minor;
    unsigned macBytes[6];
    // The MAC text must be six hex groups separated by colons, e.g. "00:1A:2B:3C:4D:03" puts 0x00
    // through 0x03 at bytes 26 to 31.
    std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &macBytes[0], &macBytes[1], &macBytes[2],
                &macBytes[3], &macBytes[4], &macBytes[5]);
    for (int i = 0; i < 6; ++i) reply[26 + i] = static_cast<std::uint8_t>(macBytes[i]);
    reply[32] = capabilities;
    reply[34] = savedFlags;
    Put(reply, 36, savedIp);
    Put(reply, 40, savedMask);
    Put(reply, 44, savedGateway);
    reply[64] = savedSource;
    reply[65] = currentSource;
    reply[66] = currentFlags;
    Put(reply, 68, currentIp);
    Put(reply, 72, currentMask);
    Put(reply, 76, currentGateway);
    std::copy(tail.begin(), tail.end(), reply.begin() + 80);
    return reply;
}

// Every slot is filled with `fill` first, so a test can tell slots the search wrote from untouched
// ones.
SearchResult SearchLab(std::uint8_t fill) {
    SearchResult result;
    for (ConfigDatagram& slot : result.table) slot.fill(fill);
    Platform& platform = SystemPlatform();
    // The guard lives until the return, covering the whole of CollectDevices.
    SocketLibraryUse use(platform.sockets);
    // Each time a slot is stored, its caption is appended, so captions follow the order in which
    // slots were filled.
    result.count = CollectDevices(platform, result.table, [&](int slot) {
        result.captions.push_back(FormatDeviceCaption(result.table[slot]));
    });
    return result;
}

std::string Hex(const ConfigDatagram& bytes) { return devsim::ToHex(bytes.data(), bytes.size()); }

std::vector<std::string> HexAll(const std::vector<ConfigDatagram>& requests) {
    std::vector<std::string> texts;
    for (const ConfigDatagram& request : requests) texts.push_back(Hex(request));
    return texts;
}

// Appends the reply delay as the given text, e.g. "20" for twenty milliseconds.
std::vector<std::string> WithDelay(const DeviceDescription& device, const char* delay) {
    auto arguments = device.Arguments();
    arguments.insert(arguments.end(), {"--delay-ms", delay});
    return arguments;
}

}  // namespace kelvaro::lab
