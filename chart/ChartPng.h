// Tiles encoded as PNG for the chart's few flat colours: rows left unfiltered and deflated at
// zlib's fastest level, which for such pictures is both quicker and smaller than the adaptive
// filters and default level of a general-purpose writer (a busy tile in a quarter of the time).
#pragma once

#include <QByteArray>
#include <QImage>

namespace chart {

// The tile as PNG: RGB for an opaque picture, RGBA (not premultiplied) for one with alpha.
// Empty for a null picture or when the encoder fails.
QByteArray encodePng(const QImage& image);

} // namespace chart
