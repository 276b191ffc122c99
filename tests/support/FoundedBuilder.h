#pragma once

// One Founded reply for a test, built by named settings:
//
//   const auto reply = Founded().Mac("00:1A:2B:3C:4D:5E").Firmware(3, 7).SavedIp("198.18.0.50")
//                          .Datagram();
//
// The header and the offsets are written out here rather than taken from the code under test, so
// that what a test expects is stated independently of what it checks. Unset bytes are zero.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ConfigDatagram.h"
#include "DeviceRecord.h"

namespace kelvaro::testing {

class Founded {
public:
    Founded();

    // Either separator; a text that is no MAC address throws std::invalid_argument.
    Founded& Mac(std::string_view text);
    Founded& Mac(const MacAddress& mac);
    Founded& Firmware(std::uint8_t major, std::uint8_t minor);
    Founded& Capabilities(std::uint8_t bits);
    Founded& CapabilitiesExt(std::uint8_t bits);
    Founded& SavedFlags(std::uint8_t bits);
    Founded& CurrentFlags(std::uint8_t bits);
    Founded& SavedSource(std::uint8_t code);
    Founded& CurrentSource(std::uint8_t code);
    // Dotted quads; a text that is none throws std::invalid_argument.
    Founded& SavedIp(std::string_view address);
    Founded& SavedMask(std::string_view address);
    Founded& SavedGateway(std::string_view address);
    Founded& CurrentIp(std::string_view address);
    Founded& CurrentMask(std::string_view address);
    Founded& CurrentGateway(std::string_view address);
    // Raw bytes from `offset` on, e.g. the uninterpreted tail from byte 80.
    Founded& Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    // Every byte after the header (24-127) set to `value`, before the named settings that follow.
    Founded& Fill(std::uint8_t value);
    // The datagram cut to `size` bytes, or padded to it with `pad`.
    Founded& Size(std::size_t size, std::uint8_t pad = 0);

    // The 128 bytes of the reply (its size setting aside).
    const ConfigDatagram& Record() const { return record_; }
    // The datagram as sent, of its size.
    std::vector<std::uint8_t> Datagram() const;

private:
    Founded& Address(std::size_t offset, std::string_view text);

    ConfigDatagram record_{};
    std::size_t size_;
    std::uint8_t pad_ = 0;
};

}  // namespace kelvaro::testing
