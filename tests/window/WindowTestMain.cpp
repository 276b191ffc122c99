// One QApplication for every window test; the offscreen platform keeps the tests off any display.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ExceptionDisplay.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    kelvaro::SetApplicationTitle(
        kelvaro::ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
    return RUN_ALL_TESTS();
}
