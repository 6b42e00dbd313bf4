// An AIS service answer through the serializer, as the client hands it a 200 JSON response,
// whole and cut to the first three features as the poll cuts it to the ships it asked for,
// then every ship's texts; the body's first line also goes through the search text cleaning
// and the search query.
#include "boating/AISManager.h"
#include "boating/AISShip.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    platform::net::UrlResponse response;
    response.statusCode = 200;
    response.headers = {{"Content-Type", "application/vnd.geo+json"}};
    app::AISError error;
    const auto answer = app::AISJSONSerializer().responseObject(response, body, &error);
    if (answer) {
        if (answer->ships.size() > answer->totalCount)
            __builtin_trap();
        for (const app::AISShip& ship : answer->ships) {
            if (ship.mmsi.size() != 9 || !(ship.location.latitude >= -90 && ship.location.latitude <= 90))
                __builtin_trap();
            app::AISUtils::stringFromAISNavigationStatus(ship.navigationalStatus);
            app::AISUtils::stringFromAISShipTypeCategory(ship.shipTypeCategory, ship.shipTypeCategoryDetail);
        }
    }
    // Cut as the poll cuts it: never more ships than kept, and the same verdict on the answer.
    const auto cut = app::AISJSONSerializer(app::AISJSONSerializer::kDefaultMaxBodyBytes, 3).responseObject(response, body, &error);
    if (cut.has_value() != answer.has_value())
        __builtin_trap();
    if (cut && cut->ships.size() > 3)
        __builtin_trap();
    const QString cleaned = app::AISManager::stringStrippedToBasicCharacters(QString::fromUtf8(body.left(body.indexOf('\n'))));
    if (cleaned.size() > 30)
        __builtin_trap();
    app::AISManager::searchQuery(cleaned);
    return 0;
}
