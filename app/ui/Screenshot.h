// What the screen shows as one image in device pixels: the key window (map and widgets) with
// the windows presented over it (alert dialogs) at their places.
#pragma once
#include <QImage>

namespace app::ui {

// The key window's size times `scale`, with the image's device pixel ratio set to it; a null
// image without a visible window.
QImage renderScreen(int scale);

} // namespace app::ui
