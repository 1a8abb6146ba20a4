/*
 * Plays the far end of the HTTP push: a server thread takes POST requests on a free port, while
 * the test thread steers the answers through public atomics and reads back counts and messages. A
 * request is counted first, then its signature and age are checked, and only then does it meet the
 * chosen answer, so a steered failure does not hide a bad signature. Messages and client ports are
 * shared between threads under one mutex; the counters are atomic.
 */
#pragma once

// A push receiver on loopback (cpp-httplib): checks the signature of every request and answers as
// told.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QSet>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

inline const QByteArray kPushSecret = "s3cret-key";

class PushReceiver {
public:
    enum class Answer { Ok, ServerError, Hang, Drop, Unauthorized };

    // keepAliveSeconds: how long an idle connection is kept open before the receiver closes it;
    // keepMessages: false counts them only (a benchmark's backlog).
    explicit PushReceiver(time_t keepAliveSeconds = 5, bool keepMessages = true) : keepMessages_(keepMessages)
    {
        // A connection is closed after this many requests. A low limit would split one burst over
        // several connections and raise connections() without any idle time.
        server_.set_keep_alive_max_count(1000000);
        server_.set_keep_alive_timeout(keepAliveSeconds);
        server_.Post(
            "/in", [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the listener thread's loop runs, so that a later stop() has a running server
        // to end.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~PushReceiver()
    {
        // Releases a handler still looping in Hang; otherwise the server would wait for that
        // worker and the join would not return.
        answer = Answer::Ok;
        server_.stop();
        listener_.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/in").arg(port_); }
    QList<QJsonObject> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int requests() const { return requests_; }
    int accepted() const { return accepted_; }
    int badSignatures() const { return badSignatures_; }
    // Connections the requests came over.
    qsizetype connections() const
    {
        std::lock_guard lock(mutex_);
        return peers_.size();
    }

    std::atomic<Answer> answer{Answer::Ok};
    // How long each accepted request takes to answer: a burst then lasts long enough to be cut.
    std::atomic<int> answerDelayMs{0};

private:
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        ++requests_;
        {
            std::lock_guard lock(mutex_);
            peers_.insert(request.remote_port);
        }
        const QByteArray body = QByteArray::fromStdString(request.body);
        const QByteArray timestamp = QByteArray::fromStdString(request.get_header_value("X-Doruvura-Timestamp"));
        // The signature covers the timestamp, a dot and the raw body. A missing timestamp header
        // reads as 0 and fails the freshness check below.
        const QByteArray expected =
            "sha256=" +
            QMessageAuthenticationCode::hash(timestamp + '.' + body, kPushSecret, QCryptographicHash::Sha256).toHex();
        const bool fresh = std::abs(QDateTime::currentSecsSinceEpoch() - timestamp.toLongLong()) < 300;
        if (request.get_header_value("X-Doruvura-Signature") != expected.toStdString() || !fresh) {
            ++badSignatures_;
            response.status = 401;
            response.set_content("bad signature", "text/plain");
            return;
        }
        switch (answer.load()) {
        case Answer::ServerError:
            response.status = 500;
            return;
        case Answer::Hang:
            // Holds the request until the test picks another answer, then ends it with 503
            // unstored, so a request that timed out does not turn up later as a duplicate.
            while (answer == Answer::Hang)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            response.status = 503;
            return;
        case Answer::Drop:
            // Announces a body and closes the connection without it.
            response.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        case Answer::Unauthorized:
            response.status = 401;
            response.set_content("token expired", "text/plain");
            return;
        case Answer::Ok:
            break;
        }
        if (answerDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs.load()));
        // Counted and stored before the answer leaves, so a client killed in between may send the
        // same message again.
        ++accepted_;
        if (!keepMessages_)
            return;
        std::lock_guard lock(mutex_);
        messages_.append(QJsonDocument::fromJson(body).object());
    }

    const bool keepMessages_;
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
    mutable std::mutex mutex_;
    QList<QJsonObject> messages_;
    QSet<int> peers_; // the client's port of each connection
    std::atomic<int> requests_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> badSignatures_{0};
};
