// kelvaro-bench-fair: the fair yardstick for the program's window. The bare window
// (kelvaro-bench-window) draws no text, so it loads no font and no style pixmap; this one draws
// what any window of the program's kind draws: in a window of 735 x 345, one group box, one
// push button, one list (QTreeWidget) of 128 device captions and one label, in the form's style
// and its font (13 px sans serif). It builds no network, and quits at its first paint, as the
// bare window does.

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "FirstPaintWindow.h"

namespace {

constexpr int Devices = 128;

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kelvaro::bench::FirstPaintWindow window;
    window.setWindowTitle(QStringLiteral("Fair window"));
    window.setFixedSize(735, 345);
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(13);
    window.setFont(font);

    auto* group = new QGroupBox(&window);
    group->setGeometry(0, 0, 293, 345);
    auto* button = new QPushButton(QStringLiteral("Поиск устройств"), group);
    button->setGeometry(8, 16, 273, 25);
    auto* list = new QTreeWidget(group);
    list->setGeometry(2, 48, 287, 257);
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    for (int i = 0; i < Devices; ++i) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "02-00-00-00-%2.2X-%2.2X     v%2d.%2d", i >> 8,
                      i & 0xFF, 1, 0);
        (new QTreeWidgetItem(list))->setText(0, QString::fromLatin1(caption));
    }
    auto* label = new QLabel(QStringLiteral("Текущие параметры"), &window);
    label->setGeometry(320, 40, 150, 16);

    window.show();
    return application.exec();
}
