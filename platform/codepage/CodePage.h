#pragma once

// Text goes on the wire in the Windows Cyrillic code page (1251), one byte a character.

#include <QByteArray>
#include <QString>

namespace kelvaro {

QByteArray ToCp1251(const QString& text);
QString FromCp1251(const QByteArray& bytes);

}  // namespace kelvaro
