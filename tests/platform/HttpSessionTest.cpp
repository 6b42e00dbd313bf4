// The HTTP transport on its own: redirects only to http or https, and a transfer
// cancelled before it starts.
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::HttpSession;
using testsupport::LoopbackHttpServer;

namespace {

LoopbackHttpServer::Reply redirectTo(const std::string& location)
{
    LoopbackHttpServer::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
}

TEST(HttpSession, FollowsRedirectsOnlyToHttpAndHttps)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply target;
    target.body = "here";
    server.setReply("/target", target);
    server.setReply("/web", redirectTo(server.url("/target")));
    server.setReply("/file", redirectTo("file:///etc/passwd"));

    HttpSession session;
    HttpRequest request;
    HttpResponse response;
    request.url = server.url("/web");
    EXPECT_TRUE(session.perform(request, response, nullptr));
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("here", std::string(response.body.begin(), response.body.end()));

    request.url = server.url("/file");
    EXPECT_FALSE(session.perform(request, response, nullptr));
    EXPECT_TRUE(response.transportError);
    EXPECT_TRUE(response.body.empty());
}

TEST(HttpSession, SendsNothingOnceCancelled)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setReply("/h", LoopbackHttpServer::Reply());

    HttpSession session;
    HttpRequest request;
    HttpResponse response;
    request.url = server.url("/h");
    EXPECT_TRUE(session.perform(request, response, nullptr));
    ASSERT_EQ(1u, server.requestCount());

    EXPECT_FALSE(session.perform(request, response, [] { return true; }));
    EXPECT_TRUE(response.cancelled);
    EXPECT_EQ(0, response.status);
    EXPECT_EQ(1u, server.requestCount());
}

} // namespace
