// What a root screen leaves behind in the application's shared state, put back between tests:
// the launch picture's first appearance, the location source, the store, AIS off and the
// model's instrument and split settings.
#pragma once
#include "boating/AISManagerState.h"
#include "foundation/AppModel.h"
#include "location/LocationManager.h"
#include "shell/LaunchImageViewController.h"
#include "store/CoreDataManager.h"

namespace apptest {

inline void resetRootState()
{
    app::LaunchImageViewController::resetFirstAppearance();
    app::LocationManager::resetInstance();
    app::CoreDataManager::resetInstance();
    app::AISManagerState::sharedInstance().setAISIsOn(false);
    app::AppModel::getAppModel().appModelSetup();
    app::AppModel::getAppModel().instrumentsFullOn = false;
    app::AppModel::getAppModel().splitType = 1;
}

} // namespace apptest
