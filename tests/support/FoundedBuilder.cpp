/*
 * Builds one reply as a fixed-size record that starts with the 24-byte header, with every other
 * byte zero, and writes named fields at fixed offsets. Each setter returns *this so calls can be
 * chained. Datagram copies the record and then cuts or pads it to the size setting. Fill writes
 * over everything after the header, so any named settings meant to last must come after it. Text
 * that will not parse, and bytes that reach past the record, throw.
 */
#include "FoundedBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvaro::testing {
namespace {

// The reply's layout, stated for the tests.
constexpr char Header[] = "Dravomek20Lux-2-Founded";  // and a NUL: bytes 0-23
constexpr std::size_t HeaderSize = 24;
// The MAC takes bytes 26-31, just before the capabilities at 32.
constexpr std::size_t FirmwareMajorAt = 24, FirmwareMinorAt = 25, MacAt = 26;
constexpr std::size_t CapabilitiesAt = 32, CapabilitiesExtAt = 33, SavedFlagsAt = 34;
// Each address takes four bytes, so the saved gateway ends at 47. Bytes 48-63 have no name here.
constexpr std::size_t SavedIpAt = 36, SavedMaskAt = 40, SavedGatewayAt = 44;
constexpr std::size_t SavedSourceAt = 64, CurrentSourceAt = 65, CurrentFlagsAt = 66;
// The current gateway ends at 79, which is why the free tail starts at byte 80.
constexpr std::size_t CurrentIpAt = 68, CurrentMaskAt = 72, CurrentGatewayAt = 76;

}  // namespace

// The default size is the whole record, so Datagram returns it unchanged until Size is called.
Founded::Founded() : size_(DatagramSize) {
    // std::end of the char array includes its terminating NUL, so the copy fills exactly
    // HeaderSize bytes.
    std::copy(std::begin(Header), std::end(Header), record_.begin());  // with its NUL
}

Founded& Founded::Mac(std::string_view text) {
    const auto mac = ParseMacAddress(text);
    if (!mac) throw std::invalid_argument("no MAC address: " + std::string(text));
    return Mac(*mac);
}

Founded& Founded::Mac(const MacAddress& mac) {
    std::copy(mac.begin(), mac.end(), record_.begin() + MacAt);
    return *this;
}

Founded& Founded::Firmware(std::uint8_t major, std::uint8_t minor) {
    record_[FirmwareMajorAt] = major;
    record_[FirmwareMinorAt] = minor;
    return *this;
}

Founded& Founded::Capabilities(std::uint8_t bits) { return Bytes(CapabilitiesAt, {bits}); }
Founded& Founded::CapabilitiesExt(std::uint8_t bits) { return Bytes(CapabilitiesExtAt, {bits}); }
Founded& Founded::SavedFlags(std::uint8_t bits) { return Bytes(SavedFlagsAt, {bits}); }
Founded& Founded::CurrentFlags(std::uint8_t bits) { return Bytes(CurrentFlagsAt, {bits}); }
Founded& Founded::SavedSource(std::uint8_t code) { return Bytes(SavedSourceAt, {code}); }
Founded& Founded::CurrentSource(std::uint8_t code) { return Bytes(CurrentSourceAt, {code}); }

Founded& Founded::SavedIp(std::string_view a) { return Address(SavedIpAt, a); }
Founded& Founded::SavedMask(std::string_view a) { return Address(SavedMaskAt, a); }
Founded& Founded::SavedGateway(std::string_view a) { return Address(SavedGatewayAt, a); }
Founded& Founded::CurrentIp(std::string_view a) { return Address(CurrentIpAt, a); }
Founded& Founded::CurrentMask(std::string_view a) { return Address(CurrentMaskAt, a); }
Founded& Founded::CurrentGateway(std::string_view a) { return Address(CurrentGatewayAt, a); }

// The parsed address's bytes are written in order, first octet at `offset`.
Founded& Founded::Address(std::size_t offset, std::string_view text) {
    const auto address = ParseAddress(text);
    if (!address) throw std::invalid_argument("no dotted quad: " + std::string(text));
    return Bytes(offset, {address->begin(), address->end()});
}

Founded& Founded::Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    // For example, offset 126 with 4 bytes gives 130, past a 128-byte record, so it throws and
    // nothing is written.
    if (offset + bytes.size() > record_.size())
        throw std::out_of_range("bytes beyond the record at " + std::to_string(offset));
    std::copy(bytes.begin(), bytes.end(), record_.begin() + static_cast<long>(offset));
    return *this;
}

Founded& Founded::Fill(std::uint8_t value) {
    // Starts at HeaderSize so the header stays intact.
    std::fill(record_.begin() + HeaderSize, record_.end(), value);
    return *this;
}

Founded& Founded::Size(std::size_t size, std::uint8_t pad) {
    // Not checked here. Datagram enforces it by cutting or padding.
    size_ = size;
    pad_ = pad;
    return *this;
}

std::vector<std::uint8_t> Founded::Datagram() const {
    std::vector<std::uint8_t> datagram(record_.begin(), record_.end());
    // Size 200 appends 72 bytes of pad_, and size 23 drops the header's last byte.
    datagram.resize(size_, pad_);
    return datagram;
}

}  // namespace kelvaro::testing
