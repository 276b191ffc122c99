#pragma once

#include <QString>
#include <string>

namespace kelvaro {

// The application title: the executable's file name without its folder and without everything
// from the first "." on, every character after the first in lower case.
QString ApplicationTitleFromPath(const QString& executablePath);
// The title every error box carries; set once by the program entry.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// A message ending in a character above "." (a letter or a digit) gets a full stop; an empty
// message stays empty.
std::string ExceptionDisplayText(const std::string& message);

// The error box: the message, the application title as caption, the error icon, one OK button.
// Modal to the whole program and owned by no window, so it can be shown before the main window
// exists. Returns when the user has closed it.
void ShowExceptionBox(const std::string& message);

// Runs one bound handler; whatever leaves it ends in the error box and the window stays usable.
template <class Handler>
void RunGuarded(Handler&& handler);

}  // namespace kelvaro

#include "Exception.h"

template <class Handler>
void kelvaro::RunGuarded(Handler&& handler) {
    try {
        handler();
    } catch (const Exception& error) {
        ShowExceptionBox(error.Message());
    } catch (...) {
        ShowExceptionBox(std::string());
    }
}
