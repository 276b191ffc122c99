/*
 * Keeps the error boxes' title in one static string, set once and read by each box, and shows
 * messages in a modal box with a full stop added where needed.
 */
#include "ExceptionDisplay.h"

#include <QFileInfo>
#include <QMessageBox>

namespace kelvaro {
namespace {
QString& TitleStore() {
    static QString title;
    return title;
}
}  // namespace

// For example "/usr/bin/KELVARO.bin" gives "KELVARO", then "Kelvaro"; a one-character name is left
// as it is.
QString ApplicationTitleFromPath(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

void SetApplicationTitle(const QString& title) { TitleStore() = title; }
QString ApplicationTitle() { return TitleStore(); }

std::string ExceptionDisplayText(const std::string& message) {
    // Compared as bytes: every character outside ASCII (Cyrillic letters included) is above ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) return message + ".";
    // A message ending in "." or "!" (neither is above 0x2E) comes back unchanged.
    return message;
}

void ShowExceptionBox(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    QString::fromUtf8(ExceptionDisplayText(message)), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace kelvaro
