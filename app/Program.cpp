#include "Program.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "AppIcon.h"
#include "ExceptionDisplay.h"
#include "FormLook.h"
#include "PendingSearch.h"
#include "StartupPhases.h"
#include "TMainWindow.h"

namespace kelvaro {

namespace {
void CentreOnScreen(QWidget& window) {
    if (QScreen* screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
}

// For the benchmark's steps only. The search reads the clock for the first time right after its
// request has gone out, to count its listen from there: that reading marks the end of the send.
class SendMarkingClock final : public Clock {
public:
    explicit SendMarkingClock(Clock& clock) : clock_(clock) {}
    std::int64_t NowMs() override {
        if (!marked_) {
            marked_ = true;
            phases::Mark("sent");
        }
        return clock_.NowMs();
    }

private:
    Clock& clock_;
    bool marked_ = false;
};

// Marks the end of the window's first paint: the zero timer fires once the paint that began
// with the first paint event has been drawn and flushed.
class FirstPaintMark final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] { phases::Mark("painted"); });
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    bool seen_ = false;
};
}  // namespace

int RunProgram(int argc, char** argv, Platform& platform) {
    // The command line is not read; Qt sees only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argv != nullptr && argc > 0 ? argv[0] : const_cast<char*>("kelvaro"),
                      nullptr};
    QApplication application(qtArgc, qtArgv);
    SetApplicationTitle(ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
    application.setWindowIcon(ApplicationIcon());
    phases::Mark("application");

    SendMarkingClock markingClock(platform.clock);
    Platform markingPlatform{platform.sockets, markingClock, platform.echoLibrary};
    Platform& used = phases::Enabled() ? markingPlatform : platform;

    RunGuarded([&] {
        // The request leaves now; the form is built while the search listens. A search that
        // fails ends here or in the window's constructor, before any window is shown.
        PendingSearch search(used);
        UseFormFontForApplication();
        PreloadGroupBoxFrame();
        auto window = std::make_unique<TMainWindow>(nullptr, used, search);
        phases::Mark("listened");
        CentreOnScreen(*window);
        if (phases::Enabled()) window->installEventFilter(new FirstPaintMark(window.get()));
        window->show();
        phases::Mark("shown");
        application.exec();
    });
    return 0;
}

}  // namespace kelvaro
