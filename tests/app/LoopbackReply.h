// A loopback server's reply with a content type (JSON unless told).
#pragma once
#include "support/LoopbackHttpServer.h"

#include <string>

namespace apptest {

inline testsupport::LoopbackHttpServer::Reply reply(const std::string& body, int status = 200,
                                                   const char* type = "application/json")
{
    testsupport::LoopbackHttpServer::Reply r;
    r.status = status;
    r.body = body;
    r.headers = {{"Content-Type", type}};
    return r;
}

} // namespace apptest
