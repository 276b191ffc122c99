#pragma once

// What the window tells the person when a write goes out without a journal entry: the desktop
// user sees no stderr, and a write that is not journalled cannot be undone.

#include <QString>
#include <string>

class QWidget;

namespace kelvaro {

// "This write could not be journalled and so cannot be undone." and why (the journal's own
// message, naming the file).
QString UnjournalledWriteText(const std::string& why);

// The window's warning box ("Warning", one OK button) with that text, over `parent`. Returns
// when the user has closed it.
void WarnUnjournalledWrite(QWidget* parent, const std::string& why);

}  // namespace kelvaro
