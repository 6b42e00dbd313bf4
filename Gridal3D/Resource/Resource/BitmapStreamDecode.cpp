// Bitmap decoding from a resource stream: the image floor knows bytes, this floor knows streams.
#include "Foundation/Bitmap.h"
#include "Resource/ResourceData.h"

namespace Foundation {

int Bitmap::decode(Resource::ResourceData& stream, bool expandGrey)
{
    if (stream.size() == 0)
        return 0;
    const uint32_t left = stream.remaining();
    if (left == 0)
        return 0;
    const uint8_t* start = stream.data() + stream.tell();
    if (!decodeByFormat(start, left, expandGrey))
        return 0;
    padBuffer();
    stream.seek(static_cast<int32_t>(bytesConsumed(start, left)), 1);
    return 1;
}

} // namespace Foundation
