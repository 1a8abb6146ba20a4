/*
 * Plays a defective RTSP server on a loopback port, for testing how a client copes with one. The
 * constructor starts a thread and returns once the port is known; the thread takes one connection
 * at a time and gives the answer chosen by the Fault. The port and the stop flag are the atomics
 * shared between the two threads, and the destructor sets the flag and joins.
 */
#pragma once

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <thread>

// A peer on 127.0.0.1 that is no proper camera, on a thread of its own: it answers whatever comes
// with bytes that are no RTSP and closes (Garbage), or answers OPTIONS and DESCRIBE as a camera
// would but with a description that offers no stream (BrokenDescription).
class FaultyRtspPeer {
public:
    enum class Fault { Garbage, BrokenDescription };

    explicit FaultyRtspPeer(Fault fault) : fault_(fault)
    {
        thread_ = std::thread([this] { serve(); });
        // port_ stays 0 until the thread has tried to listen. A failure stores -1, which ends this
        // wait as well, so port() is then -1.
        while (port_.load() == 0)
            std::this_thread::yield();
    }
    ~FaultyRtspPeer()
    {
        // The accepting and reading loops look at the flag about every 100 ms. A garbage answer in
        // progress can hold the join for its own waits, up to two seconds each.
        stopping_ = true;
        thread_.join();
    }
    int port() const { return port_.load(); }

private:
    void serve()
    {
        // Created inside the thread, since Qt sockets must be used in the thread they belong to.
        // The waitFor calls do the work of an event loop, which this thread does not run.
        QTcpServer server;
        port_ = server.listen(QHostAddress::LocalHost) ? server.serverPort() : -1;
        while (!stopping_) {
            if (!server.waitForNewConnection(100))
                continue;
            // Owned here so that the socket goes at the end of each turn, before the server that
            // is its parent.
            const std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
            if (fault_ == Fault::Garbage)
                answerGarbage(*peer);
            else
                answerBrokenDescription(*peer);
            peer->disconnectFromHost();
        }
    }
    static void answerGarbage(QTcpSocket& peer)
    {
        // The result is ignored on purpose: the junk, the values 0 to 255 four times over, goes
        // out even if the client sent nothing for two seconds.
        peer.waitForReadyRead(2000);
        QByteArray junk;
        for (int i = 0; i < 1024; ++i)
            junk.append(char(i % 256));
        peer.write(junk);
        peer.waitForBytesWritten(2000);
    }
    void answerBrokenDescription(QTcpSocket& peer)
    {
        static const QRegularExpression sequence(QStringLiteral("CSeq:\\s*(\\d+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        QByteArray pending;
        while (!stopping_ && peer.state() == QAbstractSocket::ConnectedState) {
            if (!peer.waitForReadyRead(100))
                continue;
            // TCP keeps no message borders: a request may come in pieces or two may come together.
            // Bytes collect here, and each blank line ends one request; the rest stays for the
            // next read.
            pending += peer.readAll();
            for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
                const QString request = QString::fromLatin1(pending.left(end));
                pending.remove(0, end + 4);
                // The client matches answers to requests by CSeq, so its number is echoed;
                // otherwise the answer could be refused before the description is looked at.
                const QByteArray cseq = sequence.match(request).captured(1).toLatin1();
                const QByteArray sdp = "v=0\r\nthis is no session description\r\nm=garbage\r\n";
                if (request.startsWith(QLatin1String("DESCRIBE")))
                    peer.write("RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                               "\r\nContent-Type: application/sdp\r\nContent-Length: " +
                               QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp);
                else
                    peer.write("RTSP/1.0 200 OK\r\nCSeq: " + cseq +
                               "\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY\r\n\r\n");
                peer.waitForBytesWritten(2000);
            }
        }
    }

    const Fault fault_;
    std::atomic<int> port_{0};
    std::atomic<bool> stopping_{false};
    // Started in the constructor's body, after all members are initialised, and joined before any
    // is destroyed.
    std::thread thread_;
};
