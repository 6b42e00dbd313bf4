// The numbers a layer can draw. A setting outside the range a layer takes (not a finite number,
// or one past what the layer can place or show) is refused with the engine's error, naming the
// value and the range, and the command answers false before it applies anything.
#pragma once
#include <string>

namespace Compositing {

class ParameterReader;

// value "<key>" is <value>, out of its range [<low>, <high>].
std::string rangeMessage(const std::string& key, double value, double low, double high);

// True for a finite `value` within [low, high]; otherwise the error goes through `reader` (log
// line and {"error": text} in the answer) and the answer is false.
bool checkRange(ParameterReader& reader, const std::string& key, double value, double low, double high);

// The same for a number whose sign is free but whose size is bounded (a scale factor): its
// magnitude must lie within [low, high].
bool checkMagnitude(ParameterReader& reader, const std::string& key, double value, double low, double high);

// A number as short as it reads back exactly: 95, -5, 1e+300, 0.0001.
std::string shortNumber(double value);

} // namespace Compositing
