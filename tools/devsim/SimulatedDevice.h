#pragma once

// The device's side of the configuration protocol, without sockets: which datagrams it takes,
// what it answers, and how a reboot changes its record.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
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
    // Member `member` of a crowd starts from the options' record with `member` added to the last
    // two bytes of its MAC address; member 0 is the device the options describe.
    explicit SimulatedDevice(const SimulatorOptions& options, std::size_t member = 0);

    // The 128-byte Founded reply: FoundedHeader, version, then the record's bytes 26-127.
    ConfigDatagram FoundedReply() const;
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

// The devices one simulator stands for: one, or the members of --crowd. Each member is a device
// of its own for writes (its own record, its own count of ignored writes) and answers a Search
// with its own record; only member 0 misbehaves in discovery and answers text datagrams. The
// crowd comes onto and leaves the network as one.
class SimulatedCrowd {
public:
    explicit SimulatedCrowd(const SimulatorOptions& options);

    std::size_t Size() const { return members_.size(); }
    SimulatedDevice& Member(std::size_t member) { return members_.at(member); }
    const SimulatedDevice& Member(std::size_t member) const { return members_.at(member); }

    // What goes out for one Search request, in order, each with the member that sends it:
    // member 0's answers (SimulatedDevice::AnswersToSearch), then one Founded reply from each
    // other member.
    std::vector<std::pair<std::size_t, Bytes>> AnswersToSearch() const;

    // A Config request goes to the member whose MAC address it carries; `member`, when given,
    // is set to that member (left alone when none is).
    WriteOutcome ReceiveConfigRequest(const std::uint8_t* data, std::size_t size,
                                      std::size_t* member = nullptr);

    void Reboot();
    bool OnlineAt(std::chrono::milliseconds sinceStart) const {
        return members_.front().OnlineAt(sinceStart);
    }
    void Leave();
    std::optional<std::chrono::milliseconds> NextChangeAt(
        std::chrono::milliseconds sinceStart) const {
        return members_.front().NextChangeAt(sinceStart);
    }

private:
    std::vector<SimulatedDevice> members_;
};

// N bytes of 'A'..'Z' repeated, starting at `phase`: visible filler that shows where it begins.
Bytes VisiblePattern(std::size_t size, std::size_t phase = 0);

}  // namespace kelvaro::devsim
