#pragma once

// The form's fonts, and what the program does before the form is built so that building and
// drawing it reads no more than it shows: one font file, and no image plugins.

#include <QFont>
#include <QStringList>

namespace kelvaro {

// The form was designed for fonts that Linux rarely has; these stand in at the same pixel height.
QFont FormFont(const QStringList& families, int pixelHeight, bool bold = false,
               bool underline = false);
QStringList SansSerifFamilies();
QStringList ArialFamilies();
// The font of the window and of every control that sets none of its own: 13 px sans serif.
QFont FormBaseFont();

// Makes FormBaseFont the application's font, before the form is built: its controls are then
// laid out in it from the start rather than first in the platform's font, which would read a
// font file that nothing shows. Every other window (message boxes, context menus, tool tips)
// keeps the font it had before. Needs the application object.
void UseFormFontForApplication();

// Loads the group-box frame of the Fusion style into the pixmap cache ahead of the first paint,
// as a PNG named as such; otherwise the style's first paint probes every image plugin for it and
// loads the gif, ico and jpeg plugins and libjpeg. Qt 6.4 only: another Qt version, or another
// style, keeps Qt's own loading. Needs the application object.
void PreloadGroupBoxFrame();
// The pixmap cache key under which PreloadGroupBoxFrame puts the frame; empty where it puts none.
QString GroupBoxFramePixmapKey();

}  // namespace kelvaro
