// Each render is one telemetry frame with a scope around every composite's update and render.
#include "Compositing/IBaseLayer.h"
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

// Renders a composite while a TCP client is connected to the telemetry server and checks which
// scope and counter names arrive. The client starts the server, connects and waits until it is
// counted, so it has to exist before the first render. After that each render is followed by one
// readFrame, which cuts a single frame from the stream and sorts its names into two lists. The
// test renders twice, changing only the sun tracking option in between.
class PlainLayer : public Compositing::IBaseLayer {
public:
    explicit PlainLayer(int32_t id) : IBaseLayer(id) {}
};

// A telemetry client on loopback that reads whole frames and lists their scope and counter names.
class TelemetryClient {
public:
    TelemetryClient()
    {
        Telemetry::Settings settings;
        settings.bindAddress = "127.0.0.1";
        settings.announceAddress = "127.0.0.1";
        // Ten minutes, far longer than the test runs.
        settings.announceIntervalMs = 600000;
        Telemetry::setSettings(settings);
        Telemetry::start(0, "render");
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(Telemetry::listeningPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is kept for the test to assert on, since a constructor cannot use the ASSERT
        // macros.
        connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // A connect can succeed before the server has accepted the client. The loop waits up to 5
        // seconds for the server to count it, as a frame rendered earlier could miss it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Telemetry::clientCount() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TelemetryClient()
    {
        ::close(m_socket);
        Telemetry::stop();
    }

    // Reads the next frame; false when none arrives whole.
    bool readFrame(std::vector<std::string>& scopes, std::vector<std::string>& counters)
    {
        std::vector<uint8_t> frame;
        // The goal is first the 24-byte header, then the whole length stored in header bytes 16 to
        // 18, lowest byte first. Bytes 0x70, 0x01, 0x00 give 112 + 256 = 368, which includes the
        // header.
        size_t length = 24;
        while (frame.size() < length) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 5000) <= 0)
                break;
            uint8_t buffer[512];
            // Asks for no more than the rest of this frame, so the start of the next one stays in
            // the socket for the next call.
            const ssize_t got = ::recv(m_socket, buffer, std::min(sizeof(buffer), length - frame.size()), 0);
            if (got <= 0)
                break;
            frame.insert(frame.end(), buffer, buffer + got);
            if (frame.size() >= 24)
                length = frame[16] | (frame[17] << 8) | (frame[18] << 16);
        }
        // Covers a timeout, a closed connection and a header whose stated length is below the 24
        // bytes already read.
        if (frame.size() != length)
            return false;
        scopes.clear();
        counters.clear();
        // Records follow the header. Types 1 and 5 take 80 bytes, 16 and then a 64-byte name, and
        // others take 16: a scope at 24 puts the next record at 104.
        for (size_t offset = 24; offset + 16 <= frame.size();) {
            if (frame[offset] == 1 || frame[offset] == 5) {
                // Passing through c_str() cuts the name at its first zero byte; otherwise the
                // padding would stay in the string and no comparison would match.
                const std::string name = std::string(reinterpret_cast<const char*>(&frame[offset + 16]), 64).c_str();
                (frame[offset] == 1 ? scopes : counters).push_back(name);
                offset += 80;
            } else {
                offset += 16;
            }
        }
        return true;
    }

    bool connected = false;

private:
    int m_socket = -1;
};

size_t countOf(const std::vector<std::string>& names, const char* name)
{
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

TEST_F(EngineTest, RenderSendsOneTelemetryFrameWithCompositeScopes)
{
    TelemetryClient client;
    ASSERT_TRUE(client.connected);

    Compositing::Composite& composite = makeComposite();
    Orvex::setCompositeWindow(composite.getId(), 0, 0, 16, 16);
    // Two visible layers and a hidden one: a scope for each visible layer's update and render.
    for (int32_t id : {1, 2, 3}) {
        PlainLayer* layer = new PlainLayer(id);
        layer->setComposite(&composite);
        layer->setVisible(id != 3);
        composite.getAttachedLayers().push_back(layer);
        composite.getLayers().push_back(layer);
    }
    composite.getRenderOptions().sunTracking = false;
    composite.getRenderOptions().sunTime = 0;
    EXPECT_TRUE(Orvex::render(composite.getId()));

    std::vector<std::string> scopes;
    std::vector<std::string> counters;
    ASSERT_TRUE(client.readFrame(scopes, counters));
    ASSERT_FALSE(scopes.empty());
    EXPECT_EQ(scopes.front(), "Composite_Update");
    EXPECT_EQ(1u, countOf(scopes, "Composite_Resource_Render"));
    EXPECT_EQ(2u, countOf(scopes, "Composite_Layer_Update"));
    EXPECT_EQ(2u, countOf(scopes, "Composite_Layer_Render"));
    // The sun is not tracked, so its scope is absent.
    EXPECT_EQ(0u, countOf(scopes, "Composite_Sun_Tracking"));
    // The resource manager's step counts the jobs of each state.
    EXPECT_NE(std::find(counters.begin(), counters.end(), "QueuedState"), counters.end());

    // Only this option changes, so the extra scope must come from it. readFrame clears both lists,
    // so the counts of the first frame are not added in.
    composite.getRenderOptions().sunTracking = true;
    EXPECT_TRUE(Orvex::render(composite.getId()));
    ASSERT_TRUE(client.readFrame(scopes, counters));
    EXPECT_EQ(1u, countOf(scopes, "Composite_Sun_Tracking"));
    composite.getRenderOptions().sunTracking = false;
}

} // namespace
