// The answers every fetch of the system must end as a failure, one list for every service's test:
// a gzip bomb, a body over any cap, an endless body, a drip, silence, a redirect to itself, a
// coding nobody inflates, a cut or damaged gzip body, a declared length of 2 GB; and the good
// answer beside them. Each is made from the service's good body and the address asked.
#pragma once
#include "support/CompressedBlobs.h"
#include "support/LoopbackHttpServer.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct HostileReply {
    const char* name;
    std::function<LoopbackHttpServer::Reply(const std::string& goodBody, const std::string& goodType,
                                            const std::string& url)>
        reply;
    // False only for the good answer.
    bool fails;
};

// A body the server sends as it is (a type it does not compress again).
inline LoopbackHttpServer::Reply rawReply(int status, std::string body,
                                          std::vector<std::pair<std::string, std::string>> headers = {})
{
    headers.push_back({"Content-Type", "application/octet-stream"});
    return LoopbackHttpServer::Reply(status, std::move(body), std::move(headers));
}

// `plain` gzip-coded, then damaged past its first third (its length and trailer kept).
inline std::string damagedGzip(const std::string& plain)
{
    std::string coded = deflateCoded(plain);
    for (size_t i = coded.size() / 3; i < coded.size() - 8; i += 7)
        coded[i] = static_cast<char>(coded[i] ^ 0x5a);
    return coded;
}

inline const std::string& gzipBombBody()
{
    // 64 MiB of spaces, more than any service takes, in well under a megabyte.
    static const std::string body = deflateCoded(std::string(64 << 20, ' '));
    return body;
}

inline std::vector<HostileReply> hostileReplies()
{
    using Reply = LoopbackHttpServer::Reply;
    return {
        {"good",
         [](const std::string& good, const std::string& type, const std::string&) {
             return Reply(200, good, {{"Content-Type", type}});
         },
         false},
        {"gzip bomb",
         [](const std::string&, const std::string&, const std::string&) {
             Reply r = rawReply(200, gzipBombBody() + std::string(64, '\0'), {{"Content-Encoding", "gzip"}});
             // The connection stays open after the bomb: only the cap can end it early.
             r.stallAfterBytes = static_cast<int64_t>(gzipBombBody().size());
             return r;
         },
         true},
        {"over the cap",
         [](const std::string&, const std::string&, const std::string&) {
             Reply r = rawReply(200, {});
             r.generatedBytes = 64LL << 20;
             return r;
         },
         true},
        {"endless chunked body",
         [](const std::string&, const std::string&, const std::string&) {
             Reply r = rawReply(200, {});
             r.generatedBytes = 40LL << 30;
             r.chunked = true;
             return r;
         },
         true},
        {"a byte at a time",
         [](const std::string&, const std::string&, const std::string&) {
             return Reply::drip(1 << 20, 50, {{"Content-Type", "application/octet-stream"}});
         },
         true},
        {"accepts and never answers",
         [](const std::string&, const std::string&, const std::string&) {
             Reply r;
             r.stall = true;
             return r;
         },
         true},
        {"302 to itself", [](const std::string&, const std::string&, const std::string& url) { return rawReply(302, {}, {{"Location", url}}); },
         true},
        {"unknown coding br",
         [](const std::string& good, const std::string&, const std::string&) { return rawReply(200, good, {{"Content-Encoding", "br"}}); },
         true},
        {"cut gzip",
         [](const std::string& good, const std::string&, const std::string&) {
             const std::string coded = deflateCoded(good);
             return rawReply(200, coded.substr(0, coded.size() / 2), {{"Content-Encoding", "gzip"}});
         },
         true},
        {"damaged gzip",
         [](const std::string& good, const std::string&, const std::string&) {
             return rawReply(200, damagedGzip(good), {{"Content-Encoding", "gzip"}});
         },
         true},
        {"declared length of 2 GB",
         [](const std::string&, const std::string&, const std::string&) {
             Reply r = rawReply(200, {});
             r.generatedBytes = 2LL << 30;
             return r;
         },
         true},
    };
}

} // namespace testsupport
