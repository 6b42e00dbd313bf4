// Telemetry over loopback: frames reach connected clients, failed clients go, slow clients
// stay bounded, and the announcement is a datagram at the interval.
#include "Telemetry/BroadcastRunnable.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Thread.h"
#include "support/StdoutCapture.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Polls a condition until it holds or the limit passes.
bool waitFor(const std::function<bool()>& condition, int limitMs = 5000)
{
    // A steady clock isn't moved by changes to the system time. The condition is tested before the
    // time, so one that already holds returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A plain blocking TCP client on loopback that owns its socket. The constructor only records
// whether the connection succeeded, and the test decides what that means.
class Client {
public:
    explicit Client(int port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Client() { close(); }
    void close()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        // Marks the socket as closed, so the destructor after an explicit close() doesn't close a
        // descriptor number that may by then belong to something else.
        m_socket = -1;
    }
    bool connected() const { return m_connected; }

    // Exactly `count` bytes, or fewer when the stream ends or stalls for the limit.
    std::vector<uint8_t> read(size_t count, int limitMs = 5000)
    {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd fd{m_socket, POLLIN, 0};
            // The limit applies to each wait, not to the whole read, so it starts again whenever
            // data arrives.
            if (::poll(&fd, 1, limitMs) <= 0)
                break;
            uint8_t buffer[4096];
            // Asking for no more than is still missing leaves the following bytes in the socket,
            // so the next read() starts exactly at the next frame.
            const size_t wanted = std::min(sizeof(buffer), count - bytes.size());
            const ssize_t got = ::recv(m_socket, buffer, wanted, 0);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }
    // True when the peer closed the connection within the limit.
    bool closedByPeer(int limitMs = 5000)
    {
        pollfd fd{m_socket, POLLIN, 0};
        if (::poll(&fd, 1, limitMs) <= 0)
            return false;
        uint8_t byte;
        // A closed connection makes the socket readable too: recv then returns 0, or an error
        // after a reset. If a byte arrives instead, it is consumed and the answer is false.
        return ::recv(m_socket, &byte, 1, 0) <= 0;
    }

private:
    int m_socket = -1;
    bool m_connected = false;
};

// Reads the little-endian total length at offset 16 of the leading frame record. The frame must
// hold at least 20 bytes, so callers assert its size first.
uint32_t lengthField(const std::vector<uint8_t>& frame)
{
    return static_cast<uint32_t>(frame[16]) | (static_cast<uint32_t>(frame[17]) << 8) |
           (static_cast<uint32_t>(frame[18]) << 16) | (static_cast<uint32_t>(frame[19]) << 24);
}

// Sends the smallest frame, a lone 24-byte frame record, which makes the expected byte counts easy
// to work out.
void emptyFrame()
{
    Telemetry::beginFrame();
    Telemetry::endFrame();
}

// Loopback only, no announcement during a test.
class TelemetryTest : public ::testing::Test {
protected:
    // Starts with the default limits. Tests that need others call start() again with their own.
    void SetUp() override { start(Telemetry::Settings().maxClients, Telemetry::Settings().maxQueuedFrames); }
    void TearDown() override { Telemetry::stop(); }

    void start(uint32_t maxClients, uint32_t maxQueuedFrames)
    {
        // Starting while started changes nothing, so a second start() from a test needs this stop
        // for its new settings to take effect.
        Telemetry::stop();
        Telemetry::Settings settings;
        settings.bindAddress = "127.0.0.1";
        settings.announceAddress = "127.0.0.1";
        settings.announceIntervalMs = 600000;
        settings.maxClients = maxClients;
        settings.maxQueuedFrames = maxQueuedFrames;
        Telemetry::setSettings(settings);
        // Port 0 leaves the choice of a port open, so clients ask listeningPort() for the real
        // one.
        Telemetry::start(0, "test");
        ASSERT_GT(Telemetry::listeningPort(), 0);
    }

    // A client known to the server.
    std::unique_ptr<Client> connect(size_t expectedClients)
    {
        std::unique_ptr<Client> client(new Client(Telemetry::listeningPort()));
        EXPECT_TRUE(client->connected());
        // The kernel completes a connection before the server has accepted it. Without this wait a
        // frame ended straight away could miss the new client.
        EXPECT_TRUE(waitFor([&] { return Telemetry::clientCount() == expectedClients; }));
        return client;
    }
};

TEST_F(TelemetryTest, ClientReceivesFramesEndedAfterItConnected)
{
    emptyFrame(); // before the client: never sent to it
    std::unique_ptr<Client> client = connect(1);

    // Recording outside a frame writes nothing.
    Telemetry::beginScope("outside");
    Telemetry::endScope();
    emptyFrame();
    std::vector<uint8_t> frame = client->read(24);
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(frame[0], 3);
    EXPECT_EQ(lengthField(frame), 24u);

    Telemetry::beginFrame();
    Telemetry::beginScope("Composite_Update");
    Telemetry::endScope();
    Telemetry::endFrame();
    // The frame record, one named record and one end record: 24 + 80 + 16 = 120. The scope thus
    // starts at 24, its name at 40 and its end at 104.
    frame = client->read(120);
    ASSERT_EQ(frame.size(), 120u);
    EXPECT_EQ(lengthField(frame), 120u);
    EXPECT_EQ(frame[24], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&frame[40])), "Composite_Update");
    EXPECT_EQ(frame[104], 2);

    // A frame begun twice loses its first part unsent.
    Telemetry::beginFrame();
    Telemetry::beginScope("lost");
    Telemetry::beginFrame();
    Telemetry::endFrame();
    frame = client->read(24);
    ASSERT_EQ(frame.size(), 24u);
    // A length of 24 shows that the record of "lost" didn't carry over into the second frame.
    EXPECT_EQ(lengthField(frame), 24u);
    // Nothing may follow. An extra frame, such as the one ended before the client connected, would
    // have left bytes over here.
    EXPECT_TRUE(client->read(1, 50).empty());
}

TEST_F(TelemetryTest, DisconnectedClientIsRemovedWithoutDisturbingOthers)
{
    std::unique_ptr<Client> leaving = connect(1);
    std::unique_ptr<Client> staying = connect(2);
    leaving->close();
    // The closed peer fails a send; the next frame then removes it.
    int frames = 0;
    // Sending to a peer that has just closed can succeed at first, so frames go on until the
    // server notices. Each try sends one, and the counter tells how much the other client must
    // have received.
    EXPECT_TRUE(waitFor([&] {
        emptyFrame();
        ++frames;
        return Telemetry::clientCount() == 1;
    }));
    // The staying client connected before the first of these frames, so it is owed every one, 24
    // bytes each.
    std::vector<uint8_t> received = staying->read(static_cast<size_t>(frames) * 24);
    EXPECT_EQ(received.size(), static_cast<size_t>(frames) * 24);
}

TEST_F(TelemetryTest, ClientThatNeverReadsKeepsABoundedQueue)
{
    // Allows eight clients but only two waiting frames each.
    start(8, 2);
    std::unique_ptr<Client> idle = connect(1);
    // Full frames soon fill the socket buffers; from then on frames wait in the queue.
    for (int i = 0; i < 16; ++i) {
        Telemetry::beginFrame();
        // The 49,000 records of 80 bytes come to 3,920,000 bytes a frame. Sixteen such frames are
        // far more than the client's unread connection can take up.
        for (int j = 0; j < 49000; ++j)
            Telemetry::beginScope("x");
        Telemetry::endFrame();
        const std::vector<uint32_t> counts = Telemetry::clientQueueCounts();
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_LE(counts[0], 2u);
    }
    // By now the queue must be full, which shows that the bound was really reached and the checks
    // in the loop weren't met by an empty queue.
    EXPECT_EQ(Telemetry::clientQueueCounts()[0], 2u);
    // Stopping does not hang on the blocked send.
    Telemetry::stop();
    EXPECT_EQ(Telemetry::clientCount(), 0u);
}

TEST_F(TelemetryTest, ConnectionsBeyondTheLimitAreClosed)
{
    start(1, 8);
    std::unique_ptr<Client> first = connect(1);
    // The connection itself may succeed, since the kernel completes it before the server can turn
    // it away. The test therefore looks for the close that follows rather than at connected().
    Client second(Telemetry::listeningPort());
    EXPECT_TRUE(second.closedByPeer());
    EXPECT_EQ(Telemetry::clientCount(), 1u);
    emptyFrame();
    // Turning away the second client must leave the first one served.
    EXPECT_EQ(first->read(24).size(), 24u);
}

TEST_F(TelemetryTest, StartWhileStartedAndStopWhileStoppedChangeNothing)
{
    const int port = Telemetry::listeningPort();
    // A start that took effect would open a new listener, so the unchanged port shows that the
    // call was ignored.
    Telemetry::start(0, "again");
    EXPECT_EQ(Telemetry::listeningPort(), port);
    Telemetry::stop();
    EXPECT_FALSE(Telemetry::isStarted());
    // Capturing begins after the first stop, so only output from the repeated stop and from the
    // frame recorded while stopped counts.
    testsupport::StdoutCapture capture;
    Telemetry::stop();
    emptyFrame();
    EXPECT_TRUE(capture.lines().empty());
}

// Owns a datagram socket that is bound before an announcer is made, so the first announcement
// already has a receiver.
class UdpReceiver {
public:
    UdpReceiver()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // The address was bound with port 0, so the kernel chose one; getsockname reads it back
        // for the announcer.
        socklen_t length = sizeof(address);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~UdpReceiver() { ::close(m_socket); }
    int port() const { return m_port; }
    // One datagram, or empty after the limit.
    std::string receive(int limitMs)
    {
        // With a limit of 0 this only looks at what has already arrived.
        pollfd fd{m_socket, POLLIN, 0};
        if (::poll(&fd, 1, limitMs) <= 0)
            return std::string();
        char buffer[256];
        const ssize_t got = ::recv(m_socket, buffer, sizeof(buffer), 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// Runs a broadcast on its own thread for as long as the object lives.
struct Announcer {
    Announcer(int port, const std::string& name, int64_t intervalMs)
        : runnable(new Telemetry::BroadcastRunnable(port, name, "127.0.0.1", intervalMs))
    {
        holder.start(runnable, nullptr);
    }
    ~Announcer()
    {
        // The order matters: join waits for run() to return, and stop() is what ends it. It has to
        // cut a wait short as well, or an interval of 600,000 ms could hold the test for ten
        // minutes.
        runnable->stop();
        holder.thread.join(-1);
    }
    Foundation::SharedPtr<Telemetry::BroadcastRunnable> runnable;
    Threading::Thread holder;
};

TEST(TelemetryAnnouncement, IsSentAtEveryIntervalWithTheNameCutTo63Bytes)
{
    UdpReceiver receiver;
    const std::string longName(80, 'n');
    Announcer announcer(receiver.port(), longName, 10);
    const std::string first = receiver.receive(5000);
    // The prefix takes 16 of the 63 bytes, which leaves room for 47 of the 80 letters.
    EXPECT_EQ(first, ("ORVEX_TELEMETRY_" + longName).substr(0, 63));
    EXPECT_EQ(receiver.receive(5000), first);
    EXPECT_EQ(Telemetry::BroadcastRunnable::announcement("boat"), "ORVEX_TELEMETRY_boat");
}

TEST(TelemetryAnnouncement, NothingIsSentBeforeTheFirstInterval)
{
    UdpReceiver receiver;
    {
        // The announcer is destroyed at the end of this block, and its destructor joins the
        // thread. Nothing can be sent afterwards, so the check below needs no waiting time.
        Announcer announcer(receiver.port(), "boat", 600000);
    }
    EXPECT_EQ(receiver.receive(0), "");
}

} // namespace
