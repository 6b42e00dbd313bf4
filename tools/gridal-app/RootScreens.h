// The device's root screen of gridal-app (with "--device"), and what other directives ask of it.
#pragma once
#include "AppScript.h"

#include <QSize>

#include <functional>

namespace app {
class HomeViewController;
class MainViewControllerBase;
class MapController;
class SplitViewController;
} // namespace app

namespace tools {

// The tablet's or the phone's root screen by the device, its maps made by `makeMapController`.
app::MainViewControllerBase* makeDeviceRoot(app::AppPlatform& appPlatform, const QSize& points,
                                            std::function<app::MapController*()> makeMapController);
// The root's first map controller; `split` gets the tablet's map area (null on the phone).
app::MapController* deviceRootFirstMap(app::MainViewControllerBase* root, app::SplitViewController** split);
// The home menu opened the root's own way (the tablet's panel slides in, the phone presents its
// stack); null when the program runs without a device's root or (with `failed`) when the menu
// is already open.
app::HomeViewController* openDeviceRootHome(AppScript& script, bool* failed);

} // namespace tools
