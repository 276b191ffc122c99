/*
 * Builds the window icon from an image held inline as a static string array in XPM form: a header
 * string, the colour table, then one string per row of pixels. ApplicationIcon turns the array
 * into a QPixmap, then into a QIcon, on each call.
 */
#include "AppIcon.h"

#include <QPixmap>

namespace kelvaro {
namespace {
// clang-format off
static const char* const IconXpm[] = {
    "32 32 8 1",
    ". c None",
    "k c #000000",
    "g c #C0C0C0",
    "w c #FFFFFF",
    "G c #00FF00",
    "Y c #FFFF00",
    "b c #0000FF",
    "s c #808080",
    "................................",
    "................................",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bbbbbbbbbbbbbbbbbbbbbbbb....",
    "....bb.........bb.........bb....",
    "....bb.........bb.........bb....",
    "....bb.........bb.........bb....",
    "....bb.........bb.........bb....",
    "...............bb...............",
    "...............bb...............",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
    "..kggggggggggggggggggggggggggk..",
    "..kggggggggggggggggggggggggggk..",
    "..kgggGGggGGggYYggkkgkkgkkgggk..",
    "..kgggGGggGGggYYggkkgkkgkkgggk..",
    "..kgggggggggggggggkkgkkgkkgggk..",
    "..kgggggggggggggggkkgkkgkkgggk..",
    "..kgggggggggggggggkkgkkgkkgggk..",
    "..kggggggggggggggggggggggggggk..",
    "..kggggggggggggggggggggggggggk..",
    "..kggggggggggggggggggggggggggk..",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    ".....kkkk..............kkkk.....",
    ".....kkkk..............kkkk.....",
    "...ssssssssssssssssssssssssss...",
    "...ssssssssssssssssssssssssss...",
    "................................",
    "................................",
    "................................",
    "................................",
};  // clang-format on
}  // namespace

// The array is parsed into a new QPixmap on every call. A QPixmap needs the GUI application object
// to exist first, and RunProgram calls this only after it has built QApplication.
QIcon ApplicationIcon() { return QIcon(QPixmap(IconXpm)); }

}  // namespace kelvaro
