// Each render is one telemetry frame with a scope around every composite's update and render.
#include "EngineFixture.h"
#include "Telemetry/Telemetry.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Renders one composite while a TCP client on loopback is connected, then reads a single frame
// from the socket and looks for the expected scope and counter names. The client must be counted
// by the telemetry server before the render, or the frame could go out with nobody to receive it.
// The bytes are collected first and checked only after the connection is closed.
TEST_F(EngineTest, RenderSendsOneTelemetryFrameWithCompositeScopes)
{
    Telemetry::Settings settings;
    settings.bindAddress = "127.0.0.1";
    settings.announceAddress = "127.0.0.1";
    settings.announceIntervalMs = 600000;
    Telemetry::setSettings(settings);
    Telemetry::start(0, "render");
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Telemetry::listeningPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // connect can return before the server has taken the connection in, so the test waits for the
    // count, for at most five seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Telemetry::clientCount() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Compositing::Composite& composite = makeComposite();
    Orvex::setCompositeWindow(composite.getId(), 0, 0, 16, 16);
    EXPECT_TRUE(Orvex::render(composite.getId()));

    // The frame record gives the frame's length; scopes of the composite's own may nest inside.
    std::vector<uint8_t> frame;
    // Starts as the size of the frame record alone and grows once that record has been read.
    size_t length = 24;
    while (frame.size() < length) {
        pollfd fd{client, POLLIN, 0};
        if (::poll(&fd, 1, 5000) <= 0)
            break;
        uint8_t buffer[512];
        // Asks for no more than the frame still lacks, so bytes of anything sent after it are not
        // mixed in. The first read is capped at 24.
        const ssize_t got = ::recv(client, buffer, std::min(sizeof(buffer), length - frame.size()), 0);
        if (got <= 0)
            break;
        frame.insert(frame.end(), buffer, buffer + got);
        // The length is three bytes, lowest first, and includes the 24 already read: 0x58, 0x02,
        // 0x00 gives 600.
        if (frame.size() >= 24)
            length = frame[16] | (frame[17] << 8) | (frame[18] << 16);
    }
    ::close(client);
    Telemetry::stop();
    ASSERT_EQ(frame.size(), length);
    ASSERT_GE(frame.size(), 24u + 2 * 96);
    std::vector<std::string> scopes;
    std::vector<std::string> counters;
    for (size_t offset = 24; offset + 16 <= frame.size();) {
        if (frame[offset] == 1 || frame[offset] == 5) {
            // The name field is 64 bytes wide; going through c_str() cuts it at the first zero
            // byte, so padding does not spoil the comparison.
            const std::string name = std::string(reinterpret_cast<const char*>(&frame[offset + 16]), 64).c_str();
            (frame[offset] == 1 ? scopes : counters).push_back(name);
            offset += 80;
        } else {
            offset += 16;
        }
    }
    ASSERT_FALSE(scopes.empty());
    EXPECT_EQ(scopes.front(), "Composite_Update");
    for (const char* name : {"Composite_Layer_Update", "Composite_Resource_Render", "Composite_Layer_Render"})
        EXPECT_NE(std::find(scopes.begin(), scopes.end(), name), scopes.end()) << name;
    // The resource manager's step counts the jobs of each state.
    EXPECT_NE(std::find(counters.begin(), counters.end(), "QueuedState"), counters.end());
}

} // namespace
