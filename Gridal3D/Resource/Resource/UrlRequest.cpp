// URL requests held by their callers.
#include "Resource/UrlRequest.h"

namespace Resource {

void UrlRequest::create(Foundation::SharedPtr<UrlRequest>& out, int32_t ownerId, const QueryOptions& options)
{
    out.reset(new UrlRequest());
    out->request(new Handler(), ownerId, options);
}

} // namespace Resource
