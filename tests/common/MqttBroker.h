/*
 * Runs a real mosquitto process for tests and records what a libmosquitto client receives from it.
 * The broker prepares its password file, optional certificate and configuration in a temporary
 * folder, then starts the process; the subscriber takes port, login and CA file from that broker.
 * Messages arrive on the subscriber's network thread and are read from the test's thread, so the
 * list is guarded by a mutex and the confirmation count is atomic. Check ready() before
 * connecting, and wait for subscribed() to rise before publishing what must be seen live.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <functional>
#include <mutex>

#include <unistd.h>

// A mosquitto broker of the test's own on 127.0.0.1 and a free port: logins from a password file
// (mosquitto_passwd), no anonymous clients, optionally TLS with a throw-away self-signed
// certificate (openssl) that is also the clients' CA file. Without Persistence::Kept it keeps
// nothing on disk; with it, sessions and queued messages survive a stop and start.
class MqttBroker {
public:
    static constexpr auto kUser = "gate";
    static constexpr auto kPassword = "broker-secret";

    enum class Transport { Plain, Tls };
    enum class Persistence { Off, Kept };

    explicit MqttBroker(Transport transport = Transport::Plain, Persistence persistence = Persistence::Off)
        : tls_(transport == Transport::Tls)
    {
        // Port 0 lets the system pick a free port. The probe must close before the broker can bind
        // it, and the number then stays fixed in the configuration, so clients find the broker
        // again after a stop and start.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        ready_ = run("mosquitto_passwd", {"-b", "-c", dir_.filePath("passwd"), kUser, kPassword});
        // The certificate names the IP address as a subject alternative name, so clients that
        // check the host accept 127.0.0.1.
        if (tls_)
            ready_ = ready_ && run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                               dir_.filePath("key.pem"), "-out", caFile()});
        QFile config(dir_.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous false\npassword_file %2\n"
                                    "log_dest file %3\nlog_type all\n")
                         .arg(port_)
                         .arg(dir_.filePath("passwd"), dir_.filePath("broker.log"))
                         .toUtf8());
        // Started as root, mosquitto would switch to an unprivileged user, who cannot enter the
        // temporary folder that only its owner may read.
        if (::geteuid() == 0)
            config.write("user root\n");
        if (persistence == Persistence::Kept)
            config.write(QStringLiteral("persistence true\npersistence_location %1/\n").arg(dir_.path()).toUtf8());
        else
            config.write("persistence false\n");
        if (tls_)
            config.write(QStringLiteral("certfile %1\nkeyfile %2\n").arg(caFile(), dir_.filePath("key.pem")).toUtf8());
        // Closing flushes the buffered text, which must be on disk before start() has the broker
        // read it.
        config.close();
        ready_ = ready_ && start();
    }
    // The process is stopped before the members go, so the folder is removed only after the broker
    // has been told to end.
    ~MqttBroker() { stop(); }
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "mqtts" : "mqtt").arg(port_); }
    // Empty without TLS, which MqttSubscriber takes as the sign to connect in plain text.
    QString caFile() const { return tls_ ? dir_.filePath("cert.pem") : QString(); }
    QByteArray log() const
    {
        QFile file(dir_.filePath("broker.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Listening once this returns true.
    bool start()
    {
        if (process_.state() != QProcess::NotRunning)
            return true;
        process_.start("mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
        if (!process_.waitForStarted())
            return false;
        QElapsedTimer waited;
        waited.start();
        // A started process may not be listening yet, so this tries to connect until one attempt
        // succeeds. The limit is checked between attempts, so a failed start can take slightly
        // over 10 seconds.
        while (waited.elapsed() < 10000 && process_.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // SIGTERM: the broker ends its connections (and saves what it keeps).
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        // Without this wait, a start() right after would still see the old process running and
        // return true without launching a new one.
        process_.waitForFinished(10000);
    }

private:
    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // False also when the program could not be started, ran past 60 seconds or crashed.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir dir_;
    bool tls_ = false;
    int port_ = 0;
    bool ready_ = false;
    QProcess process_;
};

// A libmosquitto subscriber to a topic filter (QoS 1) on its own network thread: keeps every
// message in order of arrival. A persistent one keeps its session (and what the broker queued for
// it) across reconnects.
class MqttSubscriber {
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };
    enum class Session { Clean, Persistent };

    MqttSubscriber(const MqttBroker& broker, QByteArray filter, Session session = Session::Clean,
                   std::function<void(const Message&)> arrived = {})
        : filter_(std::move(filter)), arrived_(std::move(arrived))
    {
        mosquitto_lib_init();
        static std::atomic<int> count{0};
        // Process id plus counter gives, say, "subscriber-4711-1" and then "subscriber-4711-2". A
        // broker drops the older of two clients with the same id. A persistent session belongs to
        // its id, so it outlasts reconnects of this object but is not taken up by a new one.
        const QByteArray id = "subscriber-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++count);
        client_ = mosquitto_new(id.constData(), session == Session::Clean, this);
        mosquitto_username_pw_set(client_, MqttBroker::kUser, MqttBroker::kPassword);
        if (!broker.caFile().isEmpty())
            mosquitto_tls_set(client_, QFile::encodeName(broker.caFile()).constData(), nullptr, nullptr, nullptr,
                              nullptr);
        // A constant one-second delay, without back-off, so a restarted broker is found again
        // soon.
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        // Subscribing here rather than once in the constructor renews the subscription after each
        // accepted connection; a clean session loses it on disconnect.
        mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(client, nullptr, static_cast<MqttSubscriber*>(self)->filter_.constData(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            ++static_cast<MqttSubscriber*>(self)->subscribed_;
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
            static_cast<MqttSubscriber*>(self)->keep(message);
        });
        // The callbacks are set before this, so no event is missed. The outcome is reported
        // through them on the thread started next.
        mosquitto_connect_async(client_, "127.0.0.1", broker.port(), 30);
        mosquitto_loop_start(client_);
    }
    ~MqttSubscriber()
    {
        mosquitto_disconnect(client_);
        // The network thread must end before the client is destroyed, since its callbacks use both
        // the client and this object's members.
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // How many times the subscription was confirmed (once per connection).
    int subscribed() const { return subscribed_; }
    QList<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Compares whole topics, so a wildcard such as "a/#" finds nothing here. It searches a copy,
    // leaving the mutex free meanwhile.
    QList<Message> on(const QByteArray& topic) const
    {
        QList<Message> found;
        for (const Message& message : messages())
            if (message.topic == topic)
                found.append(message);
        return found;
    }
    // The payload last seen on the topic; empty when none.
    QByteArray last(const QByteArray& topic) const
    {
        const QList<Message> found = on(topic);
        return found.isEmpty() ? QByteArray() : found.constLast().payload;
    }

private:
    // Runs on the network thread. The topic and payload are copied because libmosquitto frees its
    // message once the callback returns.
    void keep(const mosquitto_message* raw)
    {
        const Message message{raw->topic, QByteArray(static_cast<const char*>(raw->payload), raw->payloadlen),
                              raw->retain};
        // Called before the lock is taken, so the function may itself call messages() without a
        // deadlock; it does not find this message there yet.
        if (arrived_)
            arrived_(message);
        std::lock_guard lock(mutex_);
        messages_.append(message);
    }

    QByteArray filter_;
    std::function<void(const Message&)> arrived_;
    mosquitto* client_ = nullptr;
    std::atomic<int> subscribed_{0};
    mutable std::mutex mutex_;
    QList<Message> messages_;
};
