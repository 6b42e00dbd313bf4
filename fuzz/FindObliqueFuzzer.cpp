// libFuzzer target over a FindOblique answer: the reader, then the oblique service using the
// answer for every direction: keys, corners, resolutions and tile requests.
#include "Blom/BlomObliqueServiceLayer.h"
#include "Blom/FindOblique.h"
#include "Convertion/Projection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A function-local static runs its initializer once per process, so the projections are
    // registered on the first input and later inputs skip it.
    static const bool projections = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)projections;

    Foundation::SharedPtr<Blom::FindOblique> answer(new Blom::FindOblique());
    // The result of the read is not looked at, so the service below also runs on whatever entries
    // a rejected answer leaves behind.
    answer->read(reinterpret_cast<const char*>(data), size);
    answer->setState(Resource::Handler::StateActive);

    Blom::BlomObliqueServiceLayer service(1);
    service.registerCommands();
    service.userToken = "t";
    service.currentAnswer = answer;
    // Map types count from 1 and the entries from 0, so type 4 uses entries[3].
    for (int32_t type = 1; type <= 4; ++type) {
        service.setMapType(type);
        const Blom::ObliqueEntry& entry = answer->entries[type - 1];
        for (int32_t level = 15; level <= 20; ++level) {
            service.resolution(level);
            Platform::TileKey key;
            // The position is the middle of the entry's bounds, so minX 10 and maxX 20 give x 15.
            service.tileKeyForPosition({(entry.minX + entry.maxX) * 0.5, (entry.minY + entry.maxY) * 0.5}, level,
                                       key);
            Foundation::Vector2d corners[4];
            service.tileCorners(key, corners);
            Resource::QueryOptions request;
            service.getTileRequest(key, request);
        }
    }
    return 0;
}
