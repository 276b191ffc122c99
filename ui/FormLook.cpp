#include "FormLook.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QVersionNumber>
#include <array>

namespace kelvaro {

QFont FormFont(const QStringList& families, int pixelHeight, bool bold, bool underline) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QStringList SansSerifFamilies() { return {"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}; }
QStringList ArialFamilies() { return {"Arial", "Liberation Sans", "DejaVu Sans"}; }
QFont FormBaseFont() { return FormFont(SansSerifFamilies(), 13); }

void UseFormFontForApplication() {
    // Qt's own windows take the application's font (or a class font the platform theme gave
    // them); setting the application's font clears the class fonts, so each is set again to
    // what it was.
    constexpr std::array<const char*, 3> OtherWindows{"QMessageBox", "QMenu", "QTipLabel"};
    std::array<QFont, OtherWindows.size()> before;
    for (std::size_t i = 0; i < OtherWindows.size(); ++i)
        before[i] = QApplication::font(OtherWindows[i]);
    QApplication::setFont(FormBaseFont());
    for (std::size_t i = 0; i < OtherWindows.size(); ++i)
        QApplication::setFont(before[i], OtherWindows[i]);
}

namespace {

// QPixmap::load's cache key writes numbers as Qt's internal HexString does: each byte of the
// value in memory order, low digit first.
template <class Number>
QString CacheKeyHex(Number value) {
    static constexpr char Digits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    QString text;
    for (std::size_t i = 0; i < sizeof value; ++i) {
        text += QLatin1Char(Digits[bytes[i] & 0xF]);
        text += QLatin1Char(Digits[bytes[i] >> 4]);
    }
    return text;
}

QString GroupBoxFramePath() {
    return QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png");
}

}  // namespace

QString GroupBoxFramePixmapKey() {
    // Fusion draws a group box's frame from QPixmap(path), which looks in the pixmap cache under
    // a key of Qt's own making before it reads the file with format probing. This is the key Qt
    // 6.4 makes; other versions may make another, and get no preload: Qt loads as it always did.
    const QVersionNumber qt = QLibraryInfo::version();
    if (qt.majorVersion() != 6 || qt.minorVersion() != 4) return {};
    if (QApplication::style()->name() != QLatin1String("fusion")) return {};
    const QFileInfo info(GroupBoxFramePath());
    return QStringLiteral("qt_pixmap") + info.absoluteFilePath() +
           CacheKeyHex(static_cast<uint>(info.lastModified().toSecsSinceEpoch())) +
           CacheKeyHex(static_cast<quint64>(info.size())) +
           CacheKeyHex(uint{0} /* QPlatformPixmap::PixmapType */);
}

void PreloadGroupBoxFrame() {
    const QString key = GroupBoxFramePixmapKey();
    if (key.isEmpty()) return;
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return;
    // Named as PNG, with no guessing from the content: no other image plugin is asked.
    QImageReader reader(GroupBoxFramePath(), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) return;  // Qt loads it itself, as before
    QPixmapCache::insert(key, QPixmap::fromImage(image));
}

}  // namespace kelvaro
