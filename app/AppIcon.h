#pragma once

#include <QIcon>

namespace kelvaro {

// The program's 32 x 32 icon in the 16-colour palette: a network device on its cable.
QIcon ApplicationIcon();

}  // namespace kelvaro
