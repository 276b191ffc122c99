#pragma once

// The device's side of the configuration protocol, without sockets: which datagrams it takes,
// what it answers, and how a reboot changes its record.

#include <chrono>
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

// What a device did with a datagram that reached its port 5002 and was no Search request.
enum class WriteOutcome {
    NotForThisDevice,       // no 128-byte Config request carrying its MAC address
    Taken,                  // its after-reboot fields are the device's now
    IgnoredWhileProtected,  // write protection in force, and the device honours it
    IgnoredAttempt,         // one of the first writes it was told to ignore
};

class SimulatedDevice {
public:
    explicit SimulatedDevice(const SimulatorOptions& options);

    // The 128-byte Founded reply: FoundedHeader, version, then the record's bytes 26-127. Member
    // `member` of a crowd reports the MAC address with `member` added to its last two bytes.
    ConfigDatagram FoundedReply(std::size_t member = 0) const;
    // What goes out for one Search request, in order: half the junk, a near-Founded datagram
    // when asked to misbehave, the reply (cut or padded, perhaps without its header), a second
    // copy of it when asked to answer twice, and the other half of the junk.
    std::vector<Bytes> AnswersToSearch() const;

    // A Config request carrying this device's MAC address: unless the device is told to ignore
    // it, its after-reboot fields become the device's, reported from the next Founded reply on.
    WriteOutcome ReceiveConfigRequest(const std::uint8_t* data, std::size_t size);
    // ReceiveConfigRequest, true when the request was taken.
    bool TakeConfigRequest(const std::uint8_t* data, std::size_t size);

    // The after-reboot values become the values in use.
    void Reboot();

    // Whether the device is on the network `sinceStart` after the simulator started: from
    // --answer-after on, until --stop-after or until it is told to leave. Off the network it
    // answers nothing and takes nothing.
    bool OnlineAt(std::chrono::milliseconds sinceStart) const;
    // Off the network for good, as a device that is powered off.
    void Leave() { left_ = true; }
    // When, counted from the start, the device's presence next changes by itself after
    // `sinceStart`; nothing when it never will.
    std::optional<std::chrono::milliseconds> NextChangeAt(
        std::chrono::milliseconds sinceStart) const;

    // The answer to a text datagram on port 5001, or nothing when the device keeps silent.
    std::optional<Bytes> TextReply(const std::uint8_t* data, std::size_t size) const;

    const ConfigDatagram& Record() const { return record_; }

private:
    void AppendReply(const ConfigDatagram& founded, std::vector<Bytes>& answers) const;

    ConfigDatagram record_;
    SimulatorOptions behaviour_;
    int writesIgnored_ = 0;
    bool left_ = false;
};

// N bytes of 'A'..'Z' repeated, starting at `phase`: visible filler that shows where it begins.
Bytes VisiblePattern(std::size_t size, std::size_t phase = 0);

}  // namespace kelvaro::devsim
