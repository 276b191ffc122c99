/*
 * Turns a DeviceDescription into the two forms a lab test sets side by side: the simulator's
 * command line and the Founded reply built by the tests' own builder, both from the same fields,
 * so a device started with the one must answer with the other. SearchLab runs CollectDevices over
 * the real sockets against a table whose slots are first filled with a chosen byte, and gathers
 * the caption of each slot the search reports. Hex and HexAll render datagrams as hex text so that
 * comparisons show which bytes differ, and WithDelay adds a reply delay to a device's command
 * line.
 */
#include "LabRecords.h"

#include "FoundedBuilder.h"
#include "LabDevice.h"
#include "SimulatorOptions.h"
#include "SocketLibraryUse.h"

namespace kelvaro::lab {
namespace {

// Both Arguments and FoundedReply pass addresses through this, so the simulator and the builder
// are given the same dotted text.
std::string Dotted(const Ipv4Address& address) { return FormatDottedQuad(address.data()); }

// Decimal text for the simulator's numeric options, e.g. capabilities 0x3F goes out as "63".
std::string Number(unsigned value) { return std::to_string(value); }

}  // namespace

// Each named field becomes an option and its value; the firmware is one "MAJOR.MINOR" value, e.g.
// major 3 and minor 7 give "3.7".
std::vector<std::string> DeviceDescription::Arguments() const {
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
    // The tail goes in as one --raw write in the simulator's OFFSET=HEX form at offset 80; the
    // simulator refuses a write that runs past byte 127, so the tail can hold at most 48 bytes.
    if (!tail.empty()) {
        arguments.push_back("--raw");
        arguments.push_back("80=" + devsim::ToHex(tail.data(), tail.size()));
    }
    return arguments;
}

// Bytes(80, tail) puts the tail at the same offset as the --raw write in Arguments, so this reply
// and the simulator's answer can be compared byte for byte.
ConfigDatagram DeviceDescription::FoundedReply() const {
    return testing::Founded()
        .Mac(mac)
        .Firmware(major, minor)
        .Capabilities(capabilities)
        .SavedFlags(savedFlags)
        .CurrentFlags(currentFlags)
        .SavedSource(savedSource)
        .CurrentSource(currentSource)
        .SavedIp(Dotted(savedIp))
        .SavedMask(Dotted(savedMask))
        .SavedGateway(Dotted(savedGateway))
        .CurrentIp(Dotted(currentIp))
        .CurrentMask(Dotted(currentMask))
        .CurrentGateway(Dotted(currentGateway))
        .Bytes(80, tail)
        .Record();
}

// Prefilling every slot with `fill` lets a test tell the bytes the search wrote from those it left
// alone.
SearchResult SearchLab(std::uint8_t fill) {
    SearchResult result;
    for (ConfigDatagram& slot : result.table) slot.fill(fill);
    Platform& platform = SystemPlatform();
    SocketLibraryUse use(platform.sockets);
    // The callback gets the index of a slot the search has just stored, and the caption is made
    // from that slot's record, so captions come in the order the search filled slots.
    result.count = CollectDevices(platform, result.table, [&](int slot) {
        result.captions.push_back(FormatDeviceCaption(result.table[slot]));
    });
    return result;
}

std::string Hex(const ConfigDatagram& bytes) { return devsim::ToHex(bytes.data(), bytes.size()); }

// One hex string per request, in the order given, so a device's recorded requests can be compared
// as a list.
std::vector<std::string> HexAll(const std::vector<ConfigDatagram>& requests) {
    std::vector<std::string> texts;
    for (const ConfigDatagram& request : requests) texts.push_back(Hex(request));
    return texts;
}

// The delay is passed as the text the simulator reads, e.g. "500", after all of the device's own
// options.
std::vector<std::string> WithDelay(const DeviceDescription& device, const char* delay) {
    auto arguments = device.Arguments();
    arguments.insert(arguments.end(), {"--delay-ms", delay});
    return arguments;
}

}  // namespace kelvaro::lab
