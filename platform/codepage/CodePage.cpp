/*
 * Converts between Qt strings and Windows-1251 bytes, building a fresh encoder or decoder on each
 * call.
 */
#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kelvaro {

QByteArray ToCp1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

QString FromCp1251(const QByteArray& bytes) {
    QStringDecoder decoder("windows-1251");
    return decoder.decode(bytes);
}

}  // namespace kelvaro
