/*
 * Reads controller bits over Modbus TCP on a borrowed socket and keeps them as a text of "0" and
 * "1". Connect makes one trial connection and closes it again; from then on status_ allows reads.
 * ReadArea and ReadBits build a request and pass it to Transfer, which reconnects, tries the
 * exchange through exchangeOnce and closes the socket. The bits land in coilValue_, where BitOf
 * finds them by input name, so a read has to come before BitOf.
 */
#include "devices/PlcXinJe.h"

#include "foundation/LogFiles.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <array>

namespace doruvura {
namespace {
constexpr auto kOnline = "在线";
constexpr auto kOffline = "脱机";
constexpr auto kLogName = "PLC_XinJe";
// The unit byte is counted with the data that follows, because the length field covers it too.
constexpr int kMbapHeaderLength = 6;   // transaction, protocol, length
constexpr int kLargestPduLength = 254; // unit, function and at most 252 bytes of data

// Input names in the order of their bits; the controller counts its inputs in octal.
constexpr std::array<const char*, 12> kInputNames = {"X0", "X1", "X2",  "X3",  "X4",  "X5",
                                                     "X6", "X7", "X10", "X11", "X12", "X13"};

void appendBigEndian(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

// Collects exactly `count` bytes before the deadline; false with the reason on a time-out or a
// closed connection.
bool readExactly(QTcpSocket& socket, qsizetype count, const QDeadlineTimer& deadline, QByteArray& out, QString& why)
{
    // A reply may arrive in pieces, so this waits until enough is buffered. The connection is
    // examined only while bytes are lacking, so a reply that arrived in full before the controller
    // closed is still used.
    while (socket.bytesAvailable() < count) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            why = QStringLiteral("连接已断开, 收到 %1/%2 字节").arg(socket.bytesAvailable()).arg(count);
            return false;
        }
        // Waits only for the time left, so that header and body together stay within one deadline.
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            if (socket.state() == QAbstractSocket::ConnectedState)
                why = QStringLiteral("%1 ms 内未收到完整应答, 收到 %2/%3 字节")
                          .arg(TPLC_XinJe::kReadTimeoutMs)
                          .arg(socket.bytesAvailable())
                          .arg(count);
            else
                why = QStringLiteral("连接已断开, 收到 %1/%2 字节").arg(socket.bytesAvailable()).arg(count);
            return false;
        }
    }
    out = socket.read(count);
    return true;
}
} // namespace

TPLC_XinJe::TPLC_XinJe(QObject* owner) : QObject(owner) {}

TPLC_XinJe::~TPLC_XinJe()
{
    // Closes the lent socket but does not delete it. If its owner destroyed it earlier, the
    // QPointer is null and closeClient does nothing.
    Disconnect();
}

// Lowest bit first, the order in which Modbus packs coils: 0x05 becomes "10100000", so character i
// is coil start + i.
QString TPLC_XinJe::ByteToBitText(quint8 byte)
{
    QString bits;
    for (int bit = 0; bit < 8; ++bit)
        bits.append((byte >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0'));
    return bits;
}

// For unit 1, start 0x5000 and 12 bits the bytes are 00 00 00 00 00 06 01 01 50 00 00 0C.
QByteArray TPLC_XinJe::ReadBitsRequest(quint8 unit, quint16 start, quint16 count)
{
    QByteArray request(4, '\0'); // transaction and protocol identifiers, always 0
    appendBigEndian(request, 6); // length of what follows
    request.append(char(unit));
    request.append(char(0x01)); // read coils
    appendBigEndian(request, start);
    appendBigEndian(request, count);
    return request;
}

quint16 TPLC_XinJe::AreaStart(const QString& area)
{
    if (area.compare(QLatin1String("X"), Qt::CaseInsensitive) == 0)
        return 0x5000;
    if (area.compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0)
        return 0x6000;
    return 0;
}

QString TPLC_XinJe::BitOfText(const QString& bitText, const QString& inputName)
{
    const QString bits = bitText.trimmed();
    // After a failed read the text is empty and every name gives "0"; only the result of ReadBits
    // tells that from an input that is off.
    if (bits.size() < 8)
        return QStringLiteral("0");
    for (size_t i = 0; i < kInputNames.size(); ++i) {
        if (inputName.compare(QLatin1String(kInputNames[i]), Qt::CaseInsensitive) != 0)
            continue;
        // The place in kInputNames is the place in the text: X10 is character 8, and gives "0" if
        // only 8 bits were read.
        return qsizetype(i) < bits.size() ? QString(bits.at(qsizetype(i))) : QStringLiteral("0");
    }
    return QStringLiteral("0");
}

QString TPLC_XinJe::BitOf(const QString& inputName) const
{
    return BitOfText(coilValue_, inputName);
}

void TPLC_XinJe::closeClient()
{
    if (!client_)
        return;
    client_->close();
    // close can leave the socket waiting for pending data; abort drops that, so the next
    // connectToHost starts from an unconnected socket.
    if (client_->state() != QAbstractSocket::UnconnectedState)
        client_->abort();
}

bool TPLC_XinJe::connectClient()
{
    closeClient();
    client_->connectToHost(host_, port_);
    if (!client_->waitForConnected(kConnectTimeoutMs)) {
        const QString error = client_->errorString();
        client_->abort();
        appCaption_ = error;
        WriteNamedLog(QStringLiteral("连接 %1:%2 失败 %3").arg(host_).arg(port_).arg(error), QLatin1String(kLogName));
        return false;
    }
    return true;
}

// Returns with the socket closed even on success. On failure the client is given back, and the
// caption holds the offline word followed by the socket's error.
bool TPLC_XinJe::Connect(QTcpSocket* client, const QString& host, quint8 unit)
{
    Disconnect();
    if (!client)
        return false;
    client_ = client;
    host_ = host;
    if (!connectClient()) {
        appCaption_ = QString::fromUtf8(kOffline) + appCaption_;
        client_ = nullptr;
        return false;
    }
    // The unit number, which ReadBits puts into each request.
    appMsg_ = unit;
    appCaption_ = QString::fromUtf8(kOnline);
    status_ = true;
    closeClient();
    return true;
}

void TPLC_XinJe::Disconnect()
{
    closeClient();
    client_ = nullptr;
    appCaption_.clear();
    appMsg_ = 0;
    status_ = false;
}

// A failure leaves status_ and client_ as they were, so a later read can try again without a new
// Connect.
bool TPLC_XinJe::Reconnect()
{
    if (!status_ || !client_)
        return false;
    appCaption_.clear();
    return connectClient();
}

bool TPLC_XinJe::exchangeOnce(const QByteArray& request, QByteArray& reply, QString& why)
{
    if (client_->write(request) != request.size() || !client_->waitForBytesWritten(kReadTimeoutMs)) {
        why = QStringLiteral("发送失败 %1").arg(client_->errorString());
        return false;
    }
    // The reply is taken by its own length field, so a short exception reply ends the try at
    // once and the stream stays in step for the next try.
    const QDeadlineTimer deadline(kReadTimeoutMs);
    QByteArray header;
    if (!readExactly(*client_, kMbapHeaderLength, deadline, header, why))
        return false;
    const int pduLength = (quint8(header.at(4)) << 8) | quint8(header.at(5));
    // At least unit and function must follow, as Transfer compares both; the upper limit stops a
    // garbled length from being waited for.
    if (pduLength < 2 || pduLength > kLargestPduLength) {
        why = QStringLiteral("应答长度字段无效 %1").arg(pduLength);
        return false;
    }
    QByteArray pdu;
    if (!readExactly(*client_, pduLength, deadline, pdu, why))
        return false;
    reply = header + pdu;
    return true;
}

bool TPLC_XinJe::Transfer(const QByteArray& request, int replyLength, QByteArray& reply)
{
    if (!status_ || !Reconnect())
        return false;
    bool answered = false;
    const auto failedTry = [this](int attempt, const QString& why) {
        WriteNamedLog(QStringLiteral("读取 %1:%2 第%3次 失败 %4").arg(host_).arg(port_).arg(attempt).arg(why),
                      QLatin1String(kLogName));
    };
    // The tries share one connection, so losing it ends the loop early.
    for (int attempt = 1; attempt <= kTries && client_->state() == QAbstractSocket::ConnectedState; ++attempt) {
        QByteArray received;
        QString why;
        if (!exchangeOnce(request, received, why)) {
            failedTry(attempt, why);
            QThread::msleep(kRetryPauseMs);
            continue;
        }
        // The length is left out because it differs between request and reply. An exception reply
        // sets the high bit of the function, 0x81 for 0x01, and so fails here.
        const bool echoes = received.size() >= 8 && received.left(4) == request.left(4) &&
                            received.at(6) == request.at(6) && received.at(7) == request.at(7);
        if (!echoes) {
            WriteNamedLog(QStringLiteral("读取 %1:%2 第%3次 应答不符 %4")
                              .arg(host_)
                              .arg(port_)
                              .arg(attempt)
                              .arg(QString::fromLatin1(received.toHex(' '))),
                          QLatin1String(kLogName));
            continue;
        }
        // Every asked-for byte must have arrived, and the reply's data count must cover them:
        // a bit that was not read is never reported.
        const int dataWanted = replyLength - 9;
        const int dataCounted = received.size() > 8 ? quint8(received.at(8)) : 0;
        if (received.size() < replyLength || dataCounted < dataWanted) {
            failedTry(attempt, QStringLiteral("应答过短, 数据 %1 字节 (计数 %2), 需要 %3 字节: %4")
                                   .arg(qMax(0, int(received.size()) - 9))
                                   .arg(dataCounted)
                                   .arg(dataWanted)
                                   .arg(QString::fromLatin1(received.toHex(' '))));
            continue;
        }
        // Written only on success; otherwise the caller's reply stays untouched.
        reply = received.left(replyLength);
        answered = true;
        break;
    }
    closeClient();
    return answered;
}

bool TPLC_XinJe::ReadBits(quint16 start, quint16 count)
{
    const QByteArray request = ReadBitsRequest(appMsg_, start, count);
    // Nine bytes precede the data: six of header, then unit, function and data count. For 12 bits
    // this is 19 / 8 = 2 data bytes, 11 in total.
    const int replyLength = (count + 7) / 8 + 9;
    QByteArray reply(replyLength, '\0');
    const bool ok = Transfer(request, replyLength, reply);
    // Cleared before the result is checked, so a failed read cannot leave old bits behind.
    coilValue_.clear();
    if (!ok || reply.size() < 9 || quint8(reply.at(7)) != 0x01)
        return false;
    // Transfer took only a reply with every asked-for data byte.
    const int dataBytes = int(reply.size()) - 9;
    for (int i = 0; i < dataBytes; ++i)
        coilValue_ += ByteToBitText(quint8(reply.at(9 + i)));
    // Whole bytes arrive, so 12 requested bits come as 16 characters, and the last four are
    // padding.
    coilValue_.truncate(count);
    return true;
}

bool TPLC_XinJe::ReadArea(const QString& area, quint16 count)
{
    // "X" with 12 reads 0x5000 to 0x500B, which matches kInputNames from X0 to X13.
    return ReadBits(AreaStart(area), count);
}

} // namespace doruvura
