// kelvaro-bench-window: the least a Qt Widgets program does to show a window of the program's
// size, 735 x 345, and nothing more. The benchmark sets the program's start-up, CPU and memory
// against it. It quits at its first paint, so that a run measures the way to a shown window.

#include "FirstPaintWindow.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kelvaro::bench::FirstPaintWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setFixedSize(735, 345);
    window.show();
    return application.exec();
}
