// Range checks of the numeric settings of layers, with the engine's error text.
#include "Compositing/NumberRange.h"

#include "Compositing/ParameterReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Compositing {

// Tests settings against their limits and words the error, with numbers printed by shortNumber.
// That function tries 6 to 17 significant digits and stops at the first text that reads back as
// the same double: 0.1 is done at 6, a third needs 16, and 17 are enough for any double.
std::string shortNumber(double value)
{
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        // NaN never equals itself, so values that are not finite leave the loop on the first pass.
        if (!std::isfinite(value) || std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

std::string rangeMessage(const std::string& key, double value, double low, double high)
{
    return "value \"" + key + "\" is " + shortNumber(value) + ", out of its range [" + shortNumber(low) + ", " +
           shortNumber(high) + "].";
}

bool checkRange(ParameterReader& reader, const std::string& key, double value, double low, double high)
{
    if (std::isfinite(value) && value >= low && value <= high)
        return true;
    reader.error(rangeMessage(key, value, low, high));
    return false;
}

bool checkMagnitude(ParameterReader& reader, const std::string& key, double value, double low, double high)
{
    // With limits 0.5 and 10, -3 passes by its size 3, while 0 is refused.
    const double size = std::fabs(value);
    if (std::isfinite(value) && size >= low && size <= high)
        return true;
    reader.error("value \"" + key + "\" is " + shortNumber(value) + ", its size out of its range [" + shortNumber(low) +
                 ", " + shortNumber(high) + "].");
    return false;
}

} // namespace Compositing
