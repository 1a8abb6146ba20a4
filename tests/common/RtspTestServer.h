#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

// doruvura-rtspsim run as a child process: a camera on 127.0.0.1 that can be stopped and started
// again on the same port.
class RtspTestServer {
public:
    // Extra arguments for the server (--width, --user, ...); the password it asks for, if any.
    explicit RtspTestServer(QStringList arguments = {}, QString password = {})
        : arguments_(std::move(arguments)), password_(std::move(password))
    {}
    ~RtspTestServer() { stop(); }

    // Starts on the port of the last run (a free one the first time); false when it did not come up.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DORUVURA_RTSPSIM_PASSWORD"), password_);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("DORUVURA_BIN_DIR") + QStringLiteral("/doruvura-rtspsim"),
                       arguments_ + QStringList{QStringLiteral("--port"), QString::number(port_)});
        if (!process_.waitForStarted(10000))
            return false;
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20000))
                return false;
        }
        port_ = QJsonDocument::fromJson(process_.readLine()).object().value(QStringLiteral("port")).toInt();
        return port_ > 0;
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int port() const { return port_; }
    QString url(const QString& userInfo = {}) const { return urlOf(port_, userInfo); }

    static QString urlOf(int port, const QString& userInfo = {})
    {
        const QString account = userInfo.isEmpty() ? QString() : userInfo + QLatin1Char('@');
        return QStringLiteral("rtsp://") + account + QStringLiteral("127.0.0.1:%1/stream").arg(port);
    }

    // A loopback port nothing listens on.
    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort(); // closed again when probe goes
    }

private:
    QStringList arguments_;
    QString password_;
    QProcess process_;
    int port_ = 0;
};
