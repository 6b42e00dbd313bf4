// A TrueType font loaded through the resource system, and the rendering of a UTF-8 text
// (possibly several lines) into a one-byte-per-pixel coverage bitmap for labels.
#pragma once
#include "Resource/Handler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Foundation {

class Bitmap;

class Font : public Resource::Handler {
public:
    Font();
    ~Font() override;

    // Takes the job's whole stream as the font file; answers "next source" for data that is
    // not a well-formed font (a damaged table directory included).
    Resource::LoadState onLoad(Resource::Job& job) override;

    // The same from bytes in memory; true when the first face of the file was accepted.
    bool load(const uint8_t* data, size_t size);
    bool isLoaded() const;

    // Renders the text at `pixelHeight` into `out` (format 12, one byte of coverage per pixel).
    // False when no font is loaded or the text cannot be sized.
    bool renderText(const std::string& text, float pixelHeight, Bitmap& out) const;

    // True when every table the directory lists lies inside the file (the first face of a
    // collection); fonts can come from the web, and the rasteriser trusts these offsets.
    static bool hasValidTableDirectory(const uint8_t* data, size_t size);

private:
    struct Face;
    std::unique_ptr<Face> m_face;
    std::vector<uint8_t> m_data;
};

} // namespace Foundation
