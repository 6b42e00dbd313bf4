// The HTTP transport on its own: redirects only to http or https, a transfer
// cancelled before it starts, nothing of one request carried into the next, the
// time limit of a whole transfer, and a declared length not trusted with memory.
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>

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

// The session reuses its transfer handle: method, body, header fields, the size limit and
// cookies of one request must not reach the next.
TEST(HttpSession, ARequestCarriesNothingIntoTheNext)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply login;
    login.body = "in";
    login.headers = {{"Set-Cookie", "session=abc123; Path=/"}};
    server.setReply("/login", login);
    LoopbackHttpServer::Reply tile;
    tile.body = "a tile of some length";
    server.setReply("/tile", tile);

    HttpSession session;
    HttpResponse response;
    HttpRequest post;
    post.url = server.url("/login");
    post.method = "POST";
    post.body = "form";
    post.headers = {{"X-Extra", "1"}};
    post.maxResponseBytes = 4;
    ASSERT_TRUE(session.perform(post, response, nullptr));
    HttpRequest limited;
    limited.url = server.url("/login");
    limited.headers = {{"X-Other", "2"}};
    limited.maxResponseBytes = 4;
    limited.timeLimitSeconds = 30;
    ASSERT_TRUE(session.perform(limited, response, nullptr));
    // Cookies are taken and sent back only by requests that ask for them.
    HttpRequest withCookies;
    withCookies.url = server.url("/login");
    withCookies.useCookies = true;
    ASSERT_TRUE(session.perform(withCookies, response, nullptr));
    withCookies.url = server.url("/tile");
    ASSERT_TRUE(session.perform(withCookies, response, nullptr));

    HttpRequest plain;
    plain.url = server.url("/tile");
    ASSERT_TRUE(session.perform(plain, response, nullptr));
    EXPECT_EQ("a tile of some length", std::string(response.body.begin(), response.body.end()));
    // And what a later request asks for again still holds.
    limited.url = server.url("/tile");
    EXPECT_FALSE(session.perform(limited, response, nullptr));
    EXPECT_TRUE(response.tooLarge);

    const auto got = server.requests();
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("form", got[0].body);
    EXPECT_EQ("GET", got[1].method);
    EXPECT_EQ("", got[1].body);
    EXPECT_FALSE(got[1].hasHeader("X-Extra"));
    EXPECT_EQ("2", got[1].header("X-Other"));
    EXPECT_EQ("session=abc123", got[3].header("Cookie"));
    EXPECT_EQ("GET", got[4].method);
    EXPECT_EQ("", got[4].body);
    for (const char* field : {"X-Extra", "X-Other", "Cookie"})
        EXPECT_FALSE(got[4].hasHeader(field)) << field;
    EXPECT_EQ("2", got[5].header("X-Other"));
}

// A server that sends one byte a second never trips the no-progress limit; only the limit of
// the whole transfer ends it. The cancel test is a backstop, so a transport without that
// limit fails here instead of hanging.
TEST(HttpSession, ADripOfAByteASecondEndsAtTheTotalTimeLimit)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const auto drip = LoopbackHttpServer::Reply::drip(1 << 20, 1000);
    server.setReply("/drip", drip);

    HttpSession session;
    HttpRequest request;
    HttpResponse response;
    request.url = server.url("/drip");
    request.timeLimitSeconds = 2;
    const auto backstop = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_FALSE(session.perform(request, response, [backstop] { return std::chrono::steady_clock::now() > backstop; }));
    EXPECT_FALSE(response.cancelled) << "the transfer ran 30 s: its 2-second limit did not end it";
    EXPECT_TRUE(response.transportError);
    EXPECT_EQ(0, response.status);
    EXPECT_TRUE(response.body.empty());
    EXPECT_NE(std::string::npos, response.error.find("imeout")) << response.error;
    EXPECT_LT(server.generatedBytesSent(), 10);
}

// A server may declare any length: memory is made ready ahead only for a modest one, so a
// declared terabyte that never comes costs what arrived, not a terabyte.
TEST(HttpSession, AHugeDeclaredLengthIsNotTakenOnTrust)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply huge;
    huge.generatedBytes = int64_t(1) << 40;
    huge.dripIntervalMs = 10;
    server.setReply("/huge", huge);

    HttpSession session;
    HttpRequest request;
    HttpResponse response;
    request.url = server.url("/huge");
    request.timeLimitSeconds = 1;
    EXPECT_FALSE(session.perform(request, response, nullptr));
    EXPECT_TRUE(response.transportError);
    EXPECT_GT(server.generatedBytesSent(), 0) << "no byte of the body came, so nothing was made ready for it";
}

} // namespace
