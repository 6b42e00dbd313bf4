// A small picture of the chart around a spot, put together from the same local tile pyramid
// the map shows (the settings' "NAUTICAL_MAP" template naming files, "%l/%x/%y"), for pages
// that show where something is without a static map service. A template into the chart cache
// folder reads the pre-painted pyramid first, as the map's chart source does.
#pragma once
#include <QImage>
#include <QString>
#include <QSize>

namespace app {

// A tile template with the bundle's folder put in for "%{BUNDLE}"; others are returned as given.
QString resolvedTileTemplate(const QString& url);

// The chart of `pixels` centred on the spot, at the deepest level from `level` down whose tile
// under the spot is on disk, with a red ring on the spot. Null when the template is a web
// address (or empty) or no level has that tile.
QImage chartPictureAround(const QString& tileTemplate, double latitude, double longitude, QSize pixels,
                          int level = 14);

// The chart of `pixels` around a box (degrees), at the deepest level from `level` down where the
// box fills at most four fifths of the picture and the tile under its middle is on disk, with
// the box outlined in red. Null as above.
QImage chartPictureOfBox(const QString& tileTemplate, double south, double west, double north, double east,
                         QSize pixels, int level = 14);

} // namespace app
