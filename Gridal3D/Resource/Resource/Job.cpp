// Jobs: construction and destruction (the rest is inline in the header).
#include "Resource/Job.h"

namespace Resource {

Job::Job() = default;
Job::~Job() = default;

} // namespace Resource
