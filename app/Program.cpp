#include "Program.h"

#include <QApplication>
#include <QScreen>
#include <memory>

#include "AppIcon.h"
#include "ExceptionDisplay.h"
#include "TMainWindow.h"

namespace kelvaro {

namespace {
void CentreOnScreen(QWidget& window) {
    if (QScreen* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
}
}  // namespace

int RunProgram(int argc, char** argv, Platform& platform) {
    // The command line is not read; Qt sees only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argv != nullptr && argc > 0 ? argv[0] : const_cast<char*>("kelvaro"),
                      nullptr};
    QApplication application(qtArgc, qtArgv);
    SetApplicationTitle(ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
    application.setWindowIcon(ApplicationIcon());

    RunGuarded([&] {
        auto window = std::make_unique<TMainWindow>(nullptr, platform);
        CentreOnScreen(*window);
        window->show();
        application.exec();
    });
    return 0;
}

}  // namespace kelvaro
