// The actions several screens offer for a position: navigate to a route point or to one
// location, share the boat's position, show an object on the map and hand a destination to
// a turn-by-turn navigation app. Stateless: the effects go through the application model,
// the bus and the platform's share sheet and URL opening.
#pragma once
#include "store/Records.h"

#include <QVariant>

#include <optional>

class QWidget;

namespace app {

namespace ui {
class ViewController;
}

class LocationActions {
public:
    // The model navigates the route (no single target); "kNotificationRouteNavigateTo" with the
    // route and {"navPoint": point}.
    static void navigateTo(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>& route);
    // The model navigates to the location (no route); "kNotificationRouteNavigateTo" with it.
    static void navigateTo(const platform::LocationFix& location);
    static void showOnMap(const QVariant& object);
    // Opens "TURN_BY_TURN"'s base URL with its parameters filled by the location's latitude and
    // longitude, when the platform can open the base alone; otherwise nothing.
    static void openTurnByTurnApp(const std::optional<platform::LocationFix>& location);
    // The platform's share sheet with the boat's photo (when its file exists), "iAmHere", the
    // map link, the position, the download line and the store link (an empty link setting:
    // without the link, an empty store setting: without the last two). Nothing is shared when
    // the map link's setting does not fit its arguments. The texts, a line each, are also put
    // on the clipboard with a note saying so.
    static void shareLocation(const std::optional<platform::LocationFix>& location, ui::ViewController* sender,
                              QWidget* view);
    // The items as they would be shared; none when the map link's setting does not fit.
    static std::optional<QVariantList> shareItems(const std::optional<platform::LocationFix>& location);

    // Whether the platform can open the URL: a valid URL with a scheme that the device knows.
    static bool canOpenURL(const QString& url);
    // Opens the URL (recorded by the platform) when it can be opened.
    static void openURL(const QString& url);
};

// Percent-escapes what a URL cannot hold as it is (blanks, quotes, brackets, non-ASCII as UTF-8),
// leaving the URL's own delimiters and existing escapes.
QString percentEscapedURL(const QString& text);

} // namespace app
