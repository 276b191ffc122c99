#pragma once

#include <cstddef>
#include <string>

namespace kelvaro::testing {

// "ABC…XYZABC…" of the given length: a text whose every byte is printable and whose cuts show
// where they fell. The simulator's long text reply is the same pattern.
inline std::string Letters(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

}  // namespace kelvaro::testing
