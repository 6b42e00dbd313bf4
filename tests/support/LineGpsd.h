// A gpsd on loopback that sends what the test gives it: the reader's peer when a test needs
// reports gpsd itself would never send (or not on cue).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace testsupport {

class LineGpsd {
public:
    bool start() { return server.listen(QHostAddress::LocalHost); }
    int port() const { return server.serverPort(); }
    // Waits for the reader to connect and ask for reports.
    bool awaitWatch()
    {
        return QTest::qWaitFor(
            [&] {
                if (!client && server.hasPendingConnections()) {
                    client = server.nextPendingConnection();
                    client->write(R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})"
                                  "\n");
                }
                if (client)
                    asked += client->readAll();
                return asked.contains("?WATCH");
            },
            20000);
    }
    // One report a line.
    void send(const QByteArray& line) { sendBytes(line + "\n"); }
    // Bytes as they are: cut lines, other line ends.
    void sendBytes(const QByteArray& bytes)
    {
        client->write(bytes);
        client->flush();
    }
    void hangUp() { client->disconnectFromHost(); }

private:
    QTcpServer server;
    QTcpSocket* client = nullptr;
    QByteArray asked;
};

} // namespace testsupport
