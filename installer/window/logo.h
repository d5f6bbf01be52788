#pragma once
// The ZURBEX logo of the window programs, drawn in code so that it needs no
// image plugin: a blue rounded square with a white Z and an amber dot.
#include <QPixmap>

namespace installer {

QPixmap zurbex_logo(int size);

}  // namespace installer
