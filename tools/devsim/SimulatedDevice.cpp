/*
 * Models the device through one ConfigDatagram record. Search answers are copies of the record
 * under the Founded header, with junk, malformed, resized, headerless or doubled copies added as
 * the options choose. A taken Config request rewrites the saved flags and addresses, and Reboot
 * copies them into the current ones. A crowd holds one device per member, each with its MAC
 * address raised by its index. Member 0 alone gives the full set of answer variants, and the
 * others give only their plain reply. Whether a device answers depends only on the time since
 * start, the answer-after and stop-after bounds, and whether it has left.
 */
#include "SimulatedDevice.h"

#include <algorithm>
#include <cstring>

namespace kelvaro::devsim {
namespace {

// Any non-zero byte 23 spoils the header; a visible one reads well in a capture.
constexpr std::uint8_t MalformedHeaderByte = '!';

}  // namespace

// Compares only the first ConfigHeaderSize bytes, so trailing bytes are ignored and shorter data
// is never a search.
bool IsSearchRequest(const std::uint8_t* data, std::size_t size) {
    return size >= ConfigHeaderSize &&
           std::memcmp(data, SearchRequest.data(), ConfigHeaderSize) == 0;
}

// Letters A to Z repeating from the given phase: size 3 at phase 4 gives "EFG".
Bytes VisiblePattern(std::size_t size, std::size_t phase) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>('A' + (phase + i) % 26);
    return bytes;
}

// Member 0 keeps the record as given. Others read the last two MAC bytes as a big-endian 16-bit
// count and add their index, so ...12:FF for member 3 becomes ...13:02. A carry past those two
// bytes is lost.
SimulatedDevice::SimulatedDevice(const SimulatorOptions& options, std::size_t member)
    : record_(options.record), behaviour_(options) {
    if (member == 0) return;
    constexpr std::size_t Last = field::MacAddress + 5;
    const unsigned counted = ((record_[Last - 1] << 8) | record_[Last]) + member;
    record_[Last - 1] = static_cast<std::uint8_t>(counted >> 8);
    record_[Last] = static_cast<std::uint8_t>(counted);
}

// Online only within [answerAfterMs, stopAfterMs). Without a stop bound it stays online for good,
// and once left_ is set it never answers again.
bool SimulatedDevice::OnlineAt(std::chrono::milliseconds sinceStart) const {
    if (left_ || sinceStart.count() < behaviour_.answerAfterMs) return false;
    return !behaviour_.stopAfterMs || sinceStart.count() < *behaviour_.stopAfterMs;
}

// The next time at which OnlineAt changes, or nullopt when no change lies ahead.
std::optional<std::chrono::milliseconds> SimulatedDevice::NextChangeAt(
    std::chrono::milliseconds sinceStart) const {
    if (left_) return std::nullopt;
    if (sinceStart.count() < behaviour_.answerAfterMs)
        return std::chrono::milliseconds(behaviour_.answerAfterMs);
    if (behaviour_.stopAfterMs && sinceStart.count() < *behaviour_.stopAfterMs)
        return std::chrono::milliseconds(*behaviour_.stopAfterMs);
    return std::nullopt;
}

// The current record with its header bytes replaced by the Founded header.
ConfigDatagram SimulatedDevice::FoundedReply() const {
    ConfigDatagram reply = record_;
    std::copy(FoundedHeader.begin(), FoundedHeader.end(), reply.begin());
    return reply;
}

// junk/2 junk datagrams come before the reply and the rest after it: junk 5 gives 2 before and 3
// after. The phase i % 25 + 4 runs through 25 values. In malformed mode the last header byte is
// spoiled, and the true reply follows unless malformedOnly is set.
std::vector<Bytes> SimulatedDevice::AnswersToSearch() const {
    const ConfigDatagram founded = FoundedReply();
    std::vector<Bytes> answers;
    // Junk of a steady length whose pattern shifts, so that no two datagrams are alike; none
    // starts with the header's first letter.
    const std::size_t junkBefore = behaviour_.junk / 2;
    for (std::size_t i = 0; i < junkBefore; ++i)
        answers.push_back(VisiblePattern(DatagramSize, i % 25 + 4));
    if (behaviour_.malformed) {
        Bytes malformed(founded.begin(), founded.end());
        malformed[FoundedHeaderSize - 1] = MalformedHeaderByte;
        answers.push_back(std::move(malformed));
        if (!behaviour_.malformedOnly) AppendReply(founded, answers);
    } else {
        AppendReply(founded, answers);
    }
    for (std::size_t i = junkBefore; i < behaviour_.junk; ++i)
        answers.push_back(VisiblePattern(DatagramSize, i % 25 + 4));
    return answers;
}

// replySize truncates the reply or pads it with the letter pattern. headerless then overwrites the
// header bytes, as far as the reply reaches, with that pattern. answerTwice pushes the same bytes
// twice.
void SimulatedDevice::AppendReply(const ConfigDatagram& founded,
                                  std::vector<Bytes>& answers) const {
    Bytes reply(founded.begin(), founded.end());
    if (behaviour_.replySize) {
        const std::size_t size = *behaviour_.replySize;
        if (size <= reply.size()) {
            reply.resize(size);
        } else {
            const Bytes padding = VisiblePattern(size - reply.size());
            reply.insert(reply.end(), padding.begin(), padding.end());
        }
    }
    if (behaviour_.headerless) {
        const Bytes junk = VisiblePattern(FoundedHeaderSize);
        std::copy_n(junk.begin(), std::min(reply.size(), junk.size()), reply.begin());
    }
    answers.push_back(reply);
    if (behaviour_.answerTwice) answers.push_back(reply);
}

// Checks run in this order: size, header, MAC, write protection, then the ignore count. Protection
// is judged on the saved flags already held, not on the incoming ones. Only requests that pass
// every earlier check use up ignoreFirstWrites.
WriteOutcome SimulatedDevice::ReceiveConfigRequest(const std::uint8_t* data, std::size_t size) {
    if (size != DatagramSize) return WriteOutcome::NotForThisDevice;
    if (std::memcmp(data, ConfigHeader.data(), ConfigHeaderSize) != 0)
        return WriteOutcome::NotForThisDevice;
    if (std::memcmp(data + field::MacAddress, record_.data() + field::MacAddress, 6) != 0)
        return WriteOutcome::NotForThisDevice;
    if (behaviour_.ignoreWritesWhileProtected &&
        (record_[field::SavedFlags] & flag::WriteProtected) != 0)
        return WriteOutcome::IgnoredWhileProtected;
    if (writesIgnored_ < behaviour_.ignoreFirstWrites) {
        ++writesIgnored_;
        return WriteOutcome::IgnoredAttempt;
    }
    record_[field::SavedFlags] = data[field::SavedFlags];
    std::copy_n(data + field::SavedIp, 12, record_.begin() + field::SavedIp);  // ip, mask, gateway
    return WriteOutcome::Taken;
}

bool SimulatedDevice::TakeConfigRequest(const std::uint8_t* data, std::size_t size) {
    return ReceiveConfigRequest(data, size) == WriteOutcome::Taken;
}

// The saved IP, mask and gateway become the current ones. Only the Switches bits of the current
// flags take their saved values, and the other bits stay.
void SimulatedDevice::Reboot() {
    std::copy_n(record_.begin() + field::SavedIp, 12, record_.begin() + field::CurrentIp);
    record_[field::CurrentFlags] =
        static_cast<std::uint8_t>((record_[field::CurrentFlags] & ~flag::Switches) |
                                  (record_[field::SavedFlags] & flag::Switches));
    record_[field::CurrentIpSource] = record_[field::SavedIpSource];
}

// Choices in order: silence, the fixed reply, a pattern of the given size, then an echo of the
// request.
std::optional<Bytes> SimulatedDevice::TextReply(const std::uint8_t* data, std::size_t size) const {
    if (behaviour_.textSilent) return std::nullopt;
    if (behaviour_.textReply) return *behaviour_.textReply;
    if (behaviour_.textReplySize) return VisiblePattern(*behaviour_.textReplySize);
    return Bytes(data, data + size);
}

SimulatedCrowd::SimulatedCrowd(const SimulatorOptions& options) {
    // There is always at least one member, even when crowd is 0.
    const std::size_t size = std::max<std::size_t>(1, options.crowd);
    members_.reserve(size);
    for (std::size_t member = 0; member < size; ++member) members_.emplace_back(options, member);
}

// Each answer is paired with its member index, which the simulator turns into a source address.
// Members after the first send only their plain Founded reply, whatever the behaviour options.
std::vector<std::pair<std::size_t, Bytes>> SimulatedCrowd::AnswersToSearch() const {
    std::vector<std::pair<std::size_t, Bytes>> answers;
    for (Bytes& answer : members_.front().AnswersToSearch()) answers.emplace_back(0, answer);
    for (std::size_t member = 1; member < members_.size(); ++member) {
        const ConfigDatagram reply = members_[member].FoundedReply();
        answers.emplace_back(member, Bytes(reply.begin(), reply.end()));
    }
    return answers;
}

WriteOutcome SimulatedCrowd::ReceiveConfigRequest(const std::uint8_t* data, std::size_t size,
                                                  std::size_t* member) {
    // At most one member carries the request's MAC address; the others pass it over.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const WriteOutcome outcome = members_[i].ReceiveConfigRequest(data, size);
        if (outcome == WriteOutcome::NotForThisDevice) continue;
        // Set only when a member claims the request. Otherwise the caller's value is left as it
        // was.
        if (member != nullptr) *member = i;
        return outcome;
    }
    return WriteOutcome::NotForThisDevice;
}

void SimulatedCrowd::Reboot() {
    for (SimulatedDevice& device : members_) device.Reboot();
}

void SimulatedCrowd::Leave() {
    for (SimulatedDevice& device : members_) device.Leave();
}

}  // namespace kelvaro::devsim
