// The one main of every binary of window tests: one QApplication for all of its tests, on the
// offscreen platform, which keeps them off any display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "ExceptionDisplay.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // Writes are journalled: into a folder of this run, never into the real home.
    const QTemporaryDir state;
    if (!state.isValid()) return 1;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    // Error boxes carry the title the program gives them.
    kelvaro::SetApplicationTitle(
        kelvaro::ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
    return RUN_ALL_TESTS();
}
