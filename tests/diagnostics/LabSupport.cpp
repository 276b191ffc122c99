/*
 * Helpers for lab tests that read device settings from the variables
 * KELVARO_LAB_DEV<device>_<what>. They run shell commands either here or inside a device's network
 * namespace through ip netns exec. DeviceIcmpMessagesIn reads /proc/net/snmp inside the namespace
 * and takes InMsgs by pairing the names line of "Icmp:" with its values line.
 */
#include "LabSupport.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kelvaro::testing {
namespace {

std::string Environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string LabDevice(int device, const char* what) {
    return Environment("KELVARO_LAB_DEV" + std::to_string(device) + "_" + what);
}

int RunInDevice(int device, const std::string& command) {
    const std::string name = LabDevice(device, "NS");
    // -1 when no namespace is set, so no command runs.
    if (name.empty()) return -1;
    // The command goes inside single quotes to sh -c; the result is the raw status from system.
    return std::system(("ip netns exec " + name + " sh -c '" + command + "'").c_str());
}

int RunHere(const std::string& command) { return std::system(command.c_str()); }

long DeviceIcmpMessagesIn(int device) {
    const std::string name = LabDevice(device, "NS");
    FILE* pipe = popen(("ip netns exec " + name + " cat /proc/net/snmp").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    std::array<char, 4096> chunk{};
    // Reads until fread returns zero, at end or on error.
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe))
        text.append(chunk.data(), read);
    pclose(pipe);
    // Two "Icmp:" lines: the field names, then their values.
    std::istringstream lines(text);
    std::string line;
    std::string names;
    while (std::getline(lines, line)) {
        // rfind at position 0 tests whether the line starts with "Icmp:".
        if (line.rfind("Icmp:", 0) != 0) continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream nameWords(names);
        std::istringstream valueWords(line);
        std::string name;
        std::string value;
        // Words pair by position, the leading "Icmp:" of each line included.
        while (nameWords >> name && valueWords >> value)
            if (name == "InMsgs") return std::stol(value);
        // The values line came but held no InMsgs.
        return -1;
    }
    return -1;
}

}  // namespace kelvaro::testing
