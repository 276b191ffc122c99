#include "SimulatedDevice.h"

#include <algorithm>
#include <cstring>

namespace kelvaro::devsim {
namespace {

constexpr std::uint8_t RebootedFlagBits = flag::Dhcp | flag::IpGleaning | flag::AutoIp;
// Any non-zero byte 23 spoils the header; a visible one reads well in a capture.
constexpr std::uint8_t MalformedHeaderByte = '!';

}  // namespace

bool IsSearchRequest(const std::uint8_t* data, std::size_t size) {
    return size >= ConfigHeaderSize &&
           std::memcmp(data, SearchRequest.data(), ConfigHeaderSize) == 0;
}

Bytes VisiblePattern(std::size_t size, std::size_t phase) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>('A' + (phase + i) % 26);
    return bytes;
}

SimulatedDevice::SimulatedDevice(const SimulatorOptions& options)
    : record_(options.record), behaviour_(options) {}

ConfigDatagram SimulatedDevice::FoundedReply() const {
    ConfigDatagram reply = record_;
    std::copy(FoundedHeader.begin(), FoundedHeader.end(), reply.begin());
    return reply;
}

std::vector<Bytes> SimulatedDevice::AnswersToSearch() const {
    const ConfigDatagram founded = FoundedReply();
    std::vector<Bytes> answers;
    if (behaviour_.malformed) {
        Bytes malformed(founded.begin(), founded.end());
        malformed[FoundedHeaderSize - 1] = MalformedHeaderByte;
        answers.push_back(std::move(malformed));
        if (behaviour_.malformedOnly) return answers;
    }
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
    answers.push_back(reply);
    if (behaviour_.answerTwice) answers.push_back(reply);
    return answers;
}

bool SimulatedDevice::TakeConfigRequest(const std::uint8_t* data, std::size_t size) {
    if (size != DatagramSize) return false;
    if (std::memcmp(data, ConfigHeader.data(), ConfigHeaderSize) != 0) return false;
    if (std::memcmp(data + field::MacAddress, record_.data() + field::MacAddress, 6) != 0)
        return false;
    record_[field::SavedFlags] = data[field::SavedFlags];
    std::copy_n(data + field::SavedIp, 12, record_.begin() + field::SavedIp);  // ip, mask, gateway
    return true;
}

void SimulatedDevice::Reboot() {
    std::copy_n(record_.begin() + field::SavedIp, 12, record_.begin() + field::CurrentIp);
    record_[field::CurrentFlags] =
        static_cast<std::uint8_t>((record_[field::CurrentFlags] & ~RebootedFlagBits) |
                                  (record_[field::SavedFlags] & RebootedFlagBits));
    record_[field::CurrentIpSource] = record_[field::SavedIpSource];
}

std::optional<Bytes> SimulatedDevice::TextReply(const std::uint8_t* data, std::size_t size) const {
    if (behaviour_.textSilent) return std::nullopt;
    if (behaviour_.textReply) return *behaviour_.textReply;
    if (behaviour_.textReplySize) return VisiblePattern(*behaviour_.textReplySize);
    return Bytes(data, data + size);
}

}  // namespace kelvaro::devsim
