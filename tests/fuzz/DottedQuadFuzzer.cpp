// Dotted-quad parsing of text the user types, as the bytes of code page 1251.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ConfigDatagram.h"
#include "FuzzInput.h"

using namespace kelvaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Exactly four bytes of its own, so that a write past the fourth is caught.
    const auto address = std::make_unique<std::uint8_t[]>(4);
    const int result = ParseDottedQuad(text, address.get());
    FUZZ_CHECK(result == DottedQuadValid || result == DottedQuadInvalid);
    if (result != DottedQuadValid) return 0;

    FUZZ_CHECK(size <= DottedQuadMaxLength);
    for (char c : text) FUZZ_CHECK((c >= '0' && c <= '9') || c == '.' || c == ' ');
    // What is shown of the address reads back as the same address.
    const std::string shown = FormatDottedQuad(address.get());
    std::uint8_t again[4] = {};
    FUZZ_CHECK(ParseDottedQuad(shown, again) == DottedQuadValid);
    FUZZ_CHECK(std::memcmp(again, address.get(), 4) == 0);
    return 0;
}
