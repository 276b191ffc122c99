#pragma once

// The device's side of the configuration protocol, without sockets: which datagrams it takes,
// what it answers, and how a reboot changes its record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ConfigDatagram.h"
#include "SimulatorOptions.h"

namespace kelvaro::devsim {

using Bytes = std::vector<std::uint8_t>;

// A Search request: its first 26 bytes, header and guard, equal SearchRequest.
bool IsSearchRequest(const std::uint8_t* data, std::size_t size);

class SimulatedDevice {
public:
    explicit SimulatedDevice(const SimulatorOptions& options);

    // The 128-byte Founded reply: FoundedHeader, version, then the record's bytes 26-127.
    ConfigDatagram FoundedReply() const;
    // What goes out for one Search request, in order: a near-Founded datagram when asked to
    // misbehave, the reply (cut or padded), and a second copy of it when asked to answer twice.
    std::vector<Bytes> AnswersToSearch() const;

    // Takes a 128-byte Config request carrying this device's MAC address: its after-reboot
    // fields become the device's, reported from the next Founded reply on. False when the
    // datagram is no such request.
    bool TakeConfigRequest(const std::uint8_t* data, std::size_t size);

    // The after-reboot values become the values in use.
    void Reboot();

    // The answer to a text datagram on port 5001, or nothing when the device keeps silent.
    std::optional<Bytes> TextReply(const std::uint8_t* data, std::size_t size) const;

    const ConfigDatagram& Record() const { return record_; }

private:
    ConfigDatagram record_;
    SimulatorOptions behaviour_;
};

// N bytes of 'A'..'Z' repeated, starting at `phase`: visible filler that shows where it begins.
Bytes VisiblePattern(std::size_t size, std::size_t phase = 0);

}  // namespace kelvaro::devsim
