// An effect applied to every decoded tile bitmap of a raster service before upload.
#pragma once

namespace Foundation {

class Bitmap;

class IBitmapEffect {
public:
    virtual ~IBitmapEffect() = default;
    // Changes the bitmap in place; 1 for success, 0 (bitmap unchanged) when refused.
    virtual int apply(Bitmap& bitmap) = 0;
};

} // namespace Foundation
