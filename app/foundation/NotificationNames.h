// The names of the notification bus, one constant each; no name is ever built at run time.
#pragma once

namespace app {

// Each text repeats its identifier exactly, so a name met at run time can be searched for in the
// sources as it stands. As inline constexpr arrays the constants are one object across all the
// sources that include this header, and they convert to the QString parameters of
// NotificationManager without a cast. Keep the texts distinct, since two constants with one text
// would be one notification to its listeners, and not empty, since removeListener does nothing for
// an empty name.
inline constexpr char kNotificationAISSearchSelectShip[] = "kNotificationAISSearchSelectShip";
inline constexpr char kNotificationAISSwitched[] = "kNotificationAISSwitched";
inline constexpr char kNotificationAISUpdate[] = "kNotificationAISUpdate";
// The list is in byte order, where capitals sort before small letters: that is why the "AIS" names
// stand before "Abort". Put a new name in its place by the same order, so that a duplicate would
// land beside its twin.
inline constexpr char kNotificationAbortOngoingSearches[] = "kNotificationAbortOngoingSearches";
inline constexpr char kNotificationClearSearchOnMap[] = "kNotificationClearSearchOnMap";
inline constexpr char kNotificationFilter[] = "kNotificationFilter";
inline constexpr char kNotificationHideHome[] = "kNotificationHideHome";
inline constexpr char kNotificationHideSearch[] = "kNotificationHideSearch";
inline constexpr char kNotificationImageLoaded[] = "kNotificationImageLoaded";
inline constexpr char kNotificationImageSelected[] = "kNotificationImageSelected";
inline constexpr char kNotificationInfoPageLoaded[] = "kNotificationInfoPageLoaded";
inline constexpr char kNotificationInstrumentsToggle[] = "kNotificationInstrumentsToggle";
inline constexpr char kNotificationLocationFailed[] = "kNotificationLocationFailed";
inline constexpr char kNotificationLocationStateChanged[] = "kNotificationLocationStateChanged";
inline constexpr char kNotificationLocationUpdated[] = "kNotificationLocationUpdated";
inline constexpr char kNotificationLogShowMap[] = "kNotificationLogShowMap";
inline constexpr char kNotificationLongHold[] = "kNotificationLongHold";
inline constexpr char kNotificationMapMoved[] = "kNotificationMapMoved";
inline constexpr char kNotificationMapPOIPressed[] = "kNotificationMapPOIPressed";
inline constexpr char kNotificationMapTypeChanged[] = "kNotificationMapTypeChanged";
inline constexpr char kNotificationMapVersionReceived[] = "kNotificationMapVersionReceived";
inline constexpr char kNotificationOfflineDownloadMap[] = "kNotificationOfflineDownloadMap";
inline constexpr char kNotificationOfflineDownloadProgress[] = "kNotificationOfflineDownloadProgress";
inline constexpr char kNotificationOfflineEditingStateChanged[] = "kNotificationOfflineEditingStateChanged";
inline constexpr char kNotificationOfflineFinishedDownload[] = "kNotificationOfflineFinishedDownload";
inline constexpr char kNotificationOfflineGetSize[] = "kNotificationOfflineGetSize";
inline constexpr char kNotificationOfflineMapEditMode[] = "kNotificationOfflineMapEditMode";
inline constexpr char kNotificationOfflineMapUpdated[] = "kNotificationOfflineMapUpdated";
inline constexpr char kNotificationOfflineShow[] = "kNotificationOfflineShow";
inline constexpr char kNotificationOpenLaunchMenu[] = "kNotificationOpenLaunchMenu";
inline constexpr char kNotificationPermissionLocationUpdated[] = "kNotificationPermissionLocationUpdated";
inline constexpr char kNotificationPermissionNotificationsUpdated[] = "kNotificationPermissionNotificationsUpdated";
inline constexpr char kNotificationRightSideChange[] = "kNotificationRightSideChange";
inline constexpr char kNotificationRouteChanged[] = "kNotificationRouteChanged";
inline constexpr char kNotificationRouteEditMode[] = "kNotificationRouteEditMode";
// This text is also the beginning of the next route name but one-word searches do not tell them
// apart: search for the whole identifier before renaming or removing either of the two.
inline constexpr char kNotificationRouteNavigateTo[] = "kNotificationRouteNavigateTo";
inline constexpr char kNotificationRouteNavigateToMapPoint[] = "kNotificationRouteNavigateToMapPoint";
inline constexpr char kNotificationRouteNew[] = "kNotificationRouteNew";
inline constexpr char kNotificationRouteRemoveFromMap[] = "kNotificationRouteRemoveFromMap";
inline constexpr char kNotificationRouteShowOnMap[] = "kNotificationRouteShowOnMap";
inline constexpr char kNotificationRouteShowPointInList[] = "kNotificationRouteShowPointInList";
inline constexpr char kNotificationRouteStopNavigation[] = "kNotificationRouteStopNavigation";
inline constexpr char kNotificationSearchCompleted[] = "kNotificationSearchCompleted";
inline constexpr char kNotificationSearchFailed[] = "kNotificationSearchFailed";
inline constexpr char kNotificationSearchInMap[] = "kNotificationSearchInMap";
inline constexpr char kNotificationSearchInProgress[] = "kNotificationSearchInProgress";
inline constexpr char kNotificationSearchStarted[] = "kNotificationSearchStarted";
inline constexpr char kNotificationSelectInstrumentNib[] = "kNotificationSelectInstrumentNib";
inline constexpr char kNotificationSelectPoi[] = "kNotificationSelectPoi";
// SettingsManager::loadSettings posts this before it looks at any source, with the manager as the
// object. A load started by reading a setting skips it, and so does a refresh within five minutes
// of the last load, so a listener may see the "received" notification without this one before it.
inline constexpr char kNotificationSettingsLoading[] = "kNotificationSettingsLoading";
// Posted at the end of SettingsManager::useLocalSettings, and directly by refreshSettings when the
// last load is recent. It says that the attempt is over, not that settings were found: it also
// comes when neither the saved copy nor the bundle gave a dictionary.
inline constexpr char kNotificationSettingsReceived[] = "kNotificationSettingsReceived";
// Not the same text as kNotificationRouteShowOnMap: a listener added under one of them is not
// registered under the other.
inline constexpr char kNotificationShowOnMap[] = "kNotificationShowOnMap";
inline constexpr char kNotificationShowSearch[] = "kNotificationShowSearch";
inline constexpr char kNotificationShowWeather[] = "kNotificationShowWeather";
inline constexpr char kNotificationSplitToggle[] = "kNotificationSplitToggle";
inline constexpr char kNotificationTestAPIEnabled[] = "kNotificationTestAPIEnabled";
inline constexpr char kNotificationTraceSwitched[] = "kNotificationTraceSwitched";
inline constexpr char kNotificationWeatherForecastUpdated[] = "kNotificationWeatherForecastUpdated";
inline constexpr char kNotificationZoomToAllPois[] = "kNotificationZoomToAllPois";
// Stays inside the permissions guide.
inline constexpr char PermissionsMoveToNext[] = "PermissionsMoveToNext";

} // namespace app
