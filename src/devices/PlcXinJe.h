#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

namespace doruvura {

// Reads the digital inputs of the XinJe controller that the light barriers are wired to, over
// Modbus TCP (function 1, read coils). The reader owns no socket: the window lends it a client at
// Connect, and every exchange opens and closes that client, so no connection stays open between
// reads. Used on the UI thread only; every wait is bounded (see the time-outs below).
class TPLC_XinJe : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kControllerPort = 502;
    // A controller on the site network answers within milliseconds; these bound a dead one.
    static constexpr int kConnectTimeoutMs = 2000;
    static constexpr int kReadTimeoutMs = 1000; // the whole reply of one try
    static constexpr int kTries = 3;
    static constexpr int kRetryPauseMs = 600;
    // Longest time one exchange can block its caller: the reconnect plus three tries, each
    // waiting out the read time-out and the pause.
    static constexpr int kLongestExchangeMs = kConnectTimeoutMs + kTries * (kReadTimeoutMs + kRetryPauseMs);

    explicit TPLC_XinJe(QObject* owner = nullptr);
    ~TPLC_XinJe() override;

    // The controller listens on 502; a commissioning tool or a test may point the reader elsewhere.
    void setPort(quint16 port) { port_ = port; }
    quint16 port() const { return port_; }

    bool Connect(QTcpSocket* client, const QString& host, quint8 unit);
    void Disconnect();
    bool Reconnect();
    // One request/reply exchange with up to three tries; the client is closed afterwards.
    bool Transfer(const QByteArray& request, int replyLength, QByteArray& reply);
    bool ReadBits(quint16 start, quint16 count);
    bool ReadArea(const QString& area, quint16 count);
    QString BitOf(const QString& inputName) const;

    static QString BitOfText(const QString& bitText, const QString& inputName);
    static QString ByteToBitText(quint8 byte);
    // The 12-byte read-coils request of the unit for `count` bits from `start`.
    static QByteArray ReadBitsRequest(quint8 unit, quint16 start, quint16 count);
    // Start address of an input area: "X" inputs, "Y" outputs, anything else 0.
    static quint16 AreaStart(const QString& area);

    const QString& AppCaption() const { return appCaption_; }
    quint8 AppMsg() const { return appMsg_; }
    bool Status() const { return status_; }
    const QString& CoilValue() const { return coilValue_; }
    const QString& host() const { return host_; }

private:
    bool connectClient();
    void closeClient();
    // One request and its reply, taken by the reply's own length field; false with the reason.
    bool exchangeOnce(const QByteArray& request, QByteArray& reply, QString& why);

    QPointer<QTcpSocket> client_;
    quint8 appMsg_ = 0;
    QString appCaption_;
    bool status_ = false;
    QString host_;
    quint16 port_ = kControllerPort;
    QString coilValue_;
};

} // namespace doruvura
