/*
 * Builds the warning for a write that went out unjournalled: a fixed lead, a blank line, then the
 * journal's reason, shown in Qt's warning box.
 */
#include "JournalWarning.h"

#include <QMessageBox>
#include <string>

namespace kelvaro {

QString UnjournalledWriteText(const std::string& why) {
    return QStringLiteral("This write could not be journalled and so cannot be undone.\n\n") +
           QString::fromStdString(why);
}

void WarnUnjournalledWrite(QWidget* parent, const std::string& why) {
    QMessageBox::warning(parent, QStringLiteral("Warning"), UnjournalledWriteText(why));
}

}  // namespace kelvaro
