// kelvaro-icon-export: writes the program's window icon for the hicolor theme, so that the menu
// shows the very drawing the window carries.
//
//   kelvaro-icon-export FOLDER SIZE...
//
// For each SIZE, a whole multiple of the 32 x 32 drawing, FOLDER/SIZExSIZE.png with every pixel
// widened to a square; and FOLDER/scalable.svg, one square per pixel run, for any other size.

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>

#include "AppIcon.h"

namespace {

constexpr int DrawingSize = 32;

int Fail(const char* what, const QString& subject) {
    std::fprintf(stderr, "kelvaro-icon-export: %s %s\n", what, qPrintable(subject));
    return 1;
}

// Runs of equal pixels along each row become one rectangle each; transparent pixels none.
bool WriteSvg(const QImage& image, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << image.width() << "\" height=\""
        << image.height() << "\" viewBox=\"0 0 " << image.width() << ' ' << image.height()
        << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            const QRgb pixel = image.pixel(x, y);
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == pixel) ++end;
            if (qAlpha(pixel) != 0) {
                out << "  <rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(pixel).name() << "\"/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    out.flush();
    return out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvaro-icon-export FOLDER SIZE...\n");
        return 2;
    }
    // QPixmap needs a GUI application; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    const QImage drawing = kelvaro::ApplicationIcon()
                               .pixmap(QSize(DrawingSize, DrawingSize))
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    if (drawing.size() != QSize(DrawingSize, DrawingSize))
        return Fail("the window icon is not 32 x 32:", QString::number(drawing.width()));

    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool number = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (!number || size < DrawingSize || size % DrawingSize != 0)
            return Fail("not a whole multiple of 32:", QString::fromLocal8Bit(argv[i]));
        const QString path = QStringLiteral("%1/%2x%2.png").arg(folder).arg(size);
        if (!drawing.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .save(path, "PNG"))
            return Fail("cannot write", path);
    }
    const QString svg = folder + QStringLiteral("/scalable.svg");
    if (!WriteSvg(drawing, svg)) return Fail("cannot write", svg);
    return 0;
}
