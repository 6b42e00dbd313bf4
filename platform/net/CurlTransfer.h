// What every transfer of ours sets on its curl handle: only HTTP and HTTPS, also after a
// redirect (a server must not send us to file:// or another scheme), at most 16 redirects
// followed, and no signals from curl's resolver in a threaded program.
#pragma once
#include <curl/curl.h>

namespace platform::net {

inline void setTransferSafety(CURL* easy)
{
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

} // namespace platform::net
