// The log line of a load that a server answered with an error status (404, 500, ...): the
// resource system fails such a load without decoding anything, so the handler says why.
#pragma once
#include "Resource/Handler.h"

#include <string>

namespace Resource {

// Logs "<what> <url> failed: the server answered HTTP <status>." as a warning when `handler`'s
// last load failed on a status other than 200, or "<what> <url> failed: <reason>." when the
// transfer failed for a reason of its own (a time limit, the size limit); true when it logged.
// Credentials in `url` are masked.
bool logFailedAnswer(const Handler& handler, const std::string& what, const std::string& url);

} // namespace Resource
