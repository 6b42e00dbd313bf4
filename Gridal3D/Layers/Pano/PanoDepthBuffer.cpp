// Depth look-up in a panorama's depth image.
#include "Pano/PanoDepthBuffer.h"

#include "Resource/Job.h"

#include <cmath>

namespace Pano {

namespace {

// The integer part of `value`, brought into [0, size).
int32_t wrapIndex(double value, int32_t size)
{
    // With size 512, a value of 512.0 wraps to 0 and -3.7 is cut to -3 and becomes 509.
    double index = std::fmod(std::trunc(value), static_cast<double>(size));
    if (index < 0.0)
        index += size;
    const int32_t result = static_cast<int32_t>(index);
    return result >= size ? size - 1 : result;
}

// Brings a non-finite angle to 0 and a finite one into [0, period).
double wrapAngle(double angle, double period)
{
    if (!std::isfinite(angle))
        return 0.0;
    // fmod keeps the sign, so -90 with period 360 needs one period added to become 270.
    double wrapped = std::fmod(angle, period);
    if (wrapped < 0.0)
        wrapped += period;
    return wrapped;
}

} // namespace

PanoDepthBuffer::PanoDepthBuffer(double nearDistance_, double farDistance_, double yawOffsetDegrees)
    : nearDistance(nearDistance_), farDistance(farDistance_), yawOffset(yawOffsetDegrees)
{
}

Resource::LoadState PanoDepthBuffer::onLoad(Resource::Job& job)
{
    // Decoding into a local bitmap leaves the current image untouched when it fails.
    Foundation::Bitmap decoded;
    job.data.seek(0, 0);
    if (!decoded.decode(job.data, false))
        return Resource::LoadStateNextSource;
    image.moveFrom(decoded);
    return Resource::LoadStateLoaded;
}

bool PanoDepthBuffer::deactivate()
{
    image.clear();
    return true;
}

double PanoDepthBuffer::depthAt(double yaw, double pitch)
{
    if (getState() != StateActive)
        return 0.0;
    const int32_t w = image.width;
    const int32_t h = image.height;
    const uint32_t bytesPerPixel = image.bitsPerPixel / 8;
    if (w <= 0 || h <= 0 || bytesPerPixel == 0)
        return 0.0;
    // Written as negated comparisons so that NaN distances are refused too. With 0 < near < far
    // the division at the end cannot hit zero.
    if (!(nearDistance > 0.0) || !(farDistance > nearDistance))
        return 0.0;
    // Pitch 180 reads the same row as pitch 0, as it always has.
    double p = std::isfinite(pitch) ? pitch : 0.0;
    // Larger pitches fold back: 270 reads as 90, and 360 as 180 rather than 0.
    if (p > 180.0)
        p = std::fmod(p, 180.0) == 0.0 ? 180.0 : std::fmod(p, 180.0);
    const double a = wrapAngle(yaw - yawOffset, 360.0);
    // In an image 1024 wide, 90 degrees past the yaw offset is column 256. Rows run from pitch 180
    // at the top downwards.
    const int32_t column = wrapIndex(w * (a / 360.0), w);
    const int32_t row = wrapIndex(h * ((180.0 - p) / 180.0), h);
    const size_t index = (static_cast<size_t>(row) * w + column) * bytesPerPixel;
    if (index >= image.pixels.size())
        return 0.0;
    // z runs from 0 to about 0.992. With near 1 and far 100, byte 0 gives 1.98 and byte 255 about
    // 72.
    const double z = image.pixels[index] * 255.0 / 65535.0;
    return 2.0 * farDistance * nearDistance / (farDistance + nearDistance - (farDistance - nearDistance) * z);
}

} // namespace Pano
