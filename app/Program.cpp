#include "Program.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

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

// What the program says of itself. It reads no other argument.
constexpr const char* UsageLine = "usage: kelvaro [--help | --version]\n";
constexpr const char* HelpText =
    "usage: kelvaro [--help | --version]\n"
    "\n"
    "Opens the window that finds the devices on the local network segment and sets their IP\n"
    "address, mask and gateway. The window broadcasts a Search request as soon as it opens.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

// Whether Qt will find a display to open the window on: the platform named in QT_QPA_PLATFORM
// (a list tried in turn) or, without one, an X or Wayland display in the environment. Without
// one the application cannot start, and then no request may go out first.
bool DisplayExpected() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    if (platforms == nullptr || *platforms == '\0') return set("DISPLAY") || set("WAYLAND_DISPLAY");
    const std::string_view list(platforms);
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t to = std::min(list.find(';', from), list.size());
        std::string_view name = list.substr(from, to - from);
        name = name.substr(0, name.find(':'));  // "offscreen:size=..." and the like
        if (name == "xcb") {
            if (set("DISPLAY")) return true;
        } else if (name.substr(0, 7) == "wayland") {
            if (set("WAYLAND_DISPLAY")) return true;
        } else if (!name.empty()) {
            return true;  // offscreen, minimal, eglfs, vnc...: no display server to find
        }
        from = to + 1;
    }
    return false;
}
}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc <= 1 || argv == nullptr) return std::nullopt;
    const std::string_view first = argv[1] != nullptr ? argv[1] : "";
    if (argc == 2 && (first == "-h" || first == "--help")) {
        out << HelpText << std::flush;
        return 0;
    }
    if (argc == 2 && (first == "-V" || first == "--version")) {
        out << "kelvaro " << KELVARO_VERSION << "\n" << std::flush;
        return 0;
    }
    const std::string_view refused =
        (first == "-h" || first == "--help" || first == "-V" || first == "--version") && argc > 2 &&
                argv[2] != nullptr
            ? std::string_view(argv[2])
            : first;
    err << "kelvaro: unexpected argument '" << refused << "'\n" << UsageLine << std::flush;
    return 2;
}

int RunProgram(int argc, char** argv, Platform& platform) {
    if (const std::optional<int> answered = AnswerCommandLine(argc, argv, std::cout, std::cerr))
        return *answered;

    SendMarkingClock markingClock(platform.clock);
    Platform markingPlatform{platform.sockets, markingClock, platform.echoLibrary};
    Platform& used = phases::Enabled() ? markingPlatform : platform;

    // The request leaves before the application and the form are built, so that both are built
    // while the search listens. A search that fails then is shown once the error box can be.
    std::optional<PendingSearch> search;
    std::exception_ptr searchFailed;
    if (DisplayExpected()) {
        try {
            search.emplace(used);
        } catch (...) {
            searchFailed = std::current_exception();
        }
    }

    // Qt sees only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argv != nullptr && argc > 0 ? argv[0] : const_cast<char*>("kelvaro"),
                      nullptr};
    QApplication application(qtArgc, qtArgv);
    SetApplicationTitle(ApplicationTitleFromPath(QCoreApplication::applicationFilePath()));
    application.setWindowIcon(ApplicationIcon());
    phases::Mark("application");

    RunGuarded([&] {
        if (searchFailed) std::rethrow_exception(searchFailed);
        // No display was expected, yet the application started: the request leaves now.
        if (!search) search.emplace(used);
        UseFormFontForApplication();
        PreloadGroupBoxFrame();
        auto window = std::make_unique<TMainWindow>(nullptr, used, *search);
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
