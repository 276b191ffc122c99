// One QApplication for every Test page window test; the offscreen platform keeps them off any
// display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // Writes are journalled: into a folder of this run, never into the real home.
    const QTemporaryDir state;
    if (!state.isValid()) return 1;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    return RUN_ALL_TESTS();
}
