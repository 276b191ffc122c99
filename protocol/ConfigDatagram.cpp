/*
 * Builds the fixed Search, Founded and Config headers once at start-up, and reads, stores,
 * captions and rewrites device records byte by byte. HeaderBytes lays down the tag, the command, a
 * NUL and, for requests, three guard bytes. A Founded reply is recognized by its header and stored
 * into a slot. It later becomes a Config request when ConfigHeader is laid over its first 26
 * bytes.
 */
#include "ConfigDatagram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelvaro {
namespace {

constexpr char ProductTag[] = "Dravomek20Lux-2-";

// N must equal the bytes written. The 16 tag bytes, "Search" or "Config" (6), a NUL and 3 guard
// bytes make 26; "Founded" (7) and a NUL with no guard make 24.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> HeaderBytes(std::string_view command,
                                                  const std::array<std::uint8_t, 3>* guard) {
    std::array<std::uint8_t, N> bytes{};
    std::size_t at = 0;
    for (char c : std::string_view(ProductTag)) bytes[at++] = static_cast<std::uint8_t>(c);
    for (char c : command) bytes[at++] = static_cast<std::uint8_t>(c);
    bytes[at++] = 0;
    if (guard != nullptr)
        for (std::uint8_t b : *guard) bytes[at++] = b;
    return bytes;
}

ConfigDatagram MakeSearchRequest() {
    ConfigDatagram request{};
    const auto header = HeaderBytes<26>("Search", &SearchGuard);
    std::copy(header.begin(), header.end(), request.begin());
    return request;
}

}  // namespace

const ConfigDatagram SearchRequest = MakeSearchRequest();
const std::array<std::uint8_t, FoundedHeaderSize> FoundedHeader =
    HeaderBytes<FoundedHeaderSize>("Founded", nullptr);
const std::array<std::uint8_t, ConfigHeaderSize> ConfigHeader =
    HeaderBytes<ConfigHeaderSize>("Config", &ConfigGuard);

bool IsFoundedReply(const std::uint8_t* data, std::size_t size) {
    // The size test comes first so that memcmp never reads past the end of a short datagram.
    return size >= FoundedHeaderSize &&
           std::memcmp(data, FoundedHeader.data(), FoundedHeaderSize) == 0;
}

void StoreFoundedReply(ConfigDatagram& slot, const std::uint8_t* data, std::size_t size) {
    const std::size_t kept = std::min(size, DatagramSize);
    std::copy_n(data, kept, slot.begin());
    // Zeroing the rest leaves none of the slot's earlier reply behind.
    std::fill(slot.begin() + kept, slot.end(), std::uint8_t{0});
}

std::string FormatDeviceCaption(const ConfigDatagram& record) {
    char caption[64];
    const std::uint8_t* mac = record.data() + field::MacAddress;
    // %2d pads with a space, so firmware 1.5 reads "v 1. 5". The 64-byte buffer holds the 17 MAC
    // characters, the five spaces and both numbers.
    std::snprintf(caption, sizeof caption, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X     v%2d.%2d",
                  unsigned{mac[0]}, unsigned{mac[1]}, unsigned{mac[2]}, unsigned{mac[3]},
                  unsigned{mac[4]}, unsigned{mac[5]}, int{record[field::FirmwareMajor]},
                  int{record[field::FirmwareMinor]});
    return caption;
}

std::string FormatDottedQuad(const std::uint8_t* address) {
    char text[16];
    std::snprintf(text, sizeof text, "%1.1d.%1.1d.%1.1d.%1.1d", int{address[0]}, int{address[1]},
                  int{address[2]}, int{address[3]});
    return text;
}

ConfigDatagram MakeConfigRequest(const ConfigDatagram& record) {
    // Bytes 26-127, edited addresses included, go out as the record holds them; only the header is
    // replaced.
    ConfigDatagram request = record;
    std::copy(ConfigHeader.begin(), ConfigHeader.end(), request.begin());
    return request;
}

int ParseDottedQuad(std::string_view text, std::uint8_t* address) {
    std::size_t current = 0;
    int separatorRuns = 0;
    address[current] = 0;
    if (text.size() > DottedQuadMaxLength) return DottedQuadInvalid;

    bool inRun = false;
    // "192.168..0.10" parses as 192, 168, 0, 10, because ".." is one run. "1.2.3" has only two
    // runs and is invalid, and so is empty text.
    for (char c : text) {
        if (c == '.' || c == ' ') {
            if (inRun) continue;
            if (separatorRuns == 3) return DottedQuadInvalid;
            ++separatorRuns;
            address[++current] = 0;
            inRun = true;
        } else if (c >= '0' && c <= '9') {
            inRun = false;
            const int value = address[current] * 10 + (c - '0');
            // Larger numbers are refused rather than wrapped: a wrapped address would be
            // written into the device as something the user never typed.
            if (value > 255) return DottedQuadInvalid;
            address[current] = static_cast<std::uint8_t>(value);
        } else {
            return DottedQuadInvalid;
        }
    }
    return separatorRuns == 3 ? DottedQuadValid : DottedQuadInvalid;
}

}  // namespace kelvaro
