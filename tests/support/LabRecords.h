#pragma once

// Device records for lab tests, built by the tests' own Founded builder so that what the search
// stores and what a device records can be compared with bytes the test states itself.

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceSearch.h"

namespace kelvaro::lab {

struct DeviceDescription {
    std::string mac;  // "00:1A:2B:3C:4D:5E"
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t capabilities = 0;
    std::uint8_t savedFlags = 0;
    std::uint8_t currentFlags = 0;
    std::uint8_t savedSource = 0;
    std::uint8_t currentSource = 0;
    Ipv4Address savedIp{}, savedMask{}, savedGateway{};
    Ipv4Address currentIp{}, currentMask{}, currentGateway{};
    std::vector<std::uint8_t> tail;  // bytes from 80 on, never interpreted by the program

    // The simulator's command line for this device.
    std::vector<std::string> Arguments() const;
    // The Founded reply this device must send.
    ConfigDatagram FoundedReply() const;
};

// Runs the window's search (CollectDevices) with the real sockets.
struct SearchResult {
    DeviceTableSlots table{};
    std::vector<std::string> captions;
    int count = 0;
};
SearchResult SearchLab(std::uint8_t fill = 0);

std::string Hex(const ConfigDatagram& bytes);
std::vector<std::string> HexAll(const std::vector<ConfigDatagram>& requests);

// The simulator's command line for `device`, answering after `delay` milliseconds.
std::vector<std::string> WithDelay(const DeviceDescription& device, const char* delay);

}  // namespace kelvaro::lab
