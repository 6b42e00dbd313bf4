// The double three-vector of world points and directions.
#pragma once
#include "Foundation/Vector.h"

namespace Platform {

using Vector3 = Foundation::Vector3<double>;

} // namespace Platform
