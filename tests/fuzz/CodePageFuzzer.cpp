// Code page 1251 both ways: bytes from the wire to text, and text the user types to bytes.

#include <QByteArray>
#include <QString>

#include "CodePage.h"
#include "FuzzInput.h"

using namespace kelvaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // From the wire: one character per byte, and back to the same bytes, except 0x98, the one
    // byte the code page leaves without a character.
    const QString text = FromCp1251(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    const QByteArray back = ToCp1251(text);
    FUZZ_CHECK(back.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(back[i] == bytes[i] || static_cast<std::uint8_t>(bytes[i]) == 0x98);

    // Typed text, the same input read as UTF-8: whatever it encodes to decodes and encodes to the
    // same bytes again, one byte per character.
    const QString typed = QString::fromUtf8(bytes);
    const QByteArray encoded = ToCp1251(typed);
    FUZZ_CHECK(encoded.size() <= typed.size());
    const QString decoded = FromCp1251(encoded);
    FUZZ_CHECK(decoded.size() == encoded.size());
    FUZZ_CHECK(ToCp1251(decoded) == encoded);
    return 0;
}
