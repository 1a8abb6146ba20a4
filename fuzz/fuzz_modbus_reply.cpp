// Any reply of the light-barrier controller to a read of its inputs: a peer on 127.0.0.1 answers
// the reader's request with the input's bytes in a well-framed Modbus TCP reply (so that the
// reader takes it at once rather than waiting out its time-outs), echoing the request's
// transaction, unit and function, or not. The inputs read must be bits, no more than asked for.
#include "FuzzSupport.h"

#include "devices/PlcXinJe.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {
constexpr int kRequestLength = 12;

bool readAll(int fd, char* buffer, size_t count)
{
    while (count > 0) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got <= 0)
            return false;
        buffer += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

// Serves every request of a connection until the reader closes it.
class ReplyingPeer {
public:
    ReplyingPeer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach(); // lives as long as the process
    }
    quint16 port() const { return port_; }
    void replyWith(const QByteArray& pduTail, bool echo)
    {
        std::lock_guard lock(mutex_);
        tail_ = pduTail;
        echo_ = echo;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            char request[kRequestLength];
            while (readAll(fd, request, sizeof request)) {
                const QByteArray reply = replyTo(request);
                if (::write(fd, reply.constData(), static_cast<size_t>(reply.size())) != reply.size())
                    break;
            }
            ::close(fd);
        }
    }
    QByteArray replyTo(const char* request)
    {
        std::lock_guard lock(mutex_);
        QByteArray reply(request, 4); // transaction and protocol
        const int pduLength = 2 + static_cast<int>(tail_.size());
        reply.append(char(pduLength >> 8)).append(char(pduLength & 0xFF));
        reply.append(request[6]).append(echo_ ? request[7] : char(request[7] | 0x80));
        return reply + tail_;
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::mutex mutex_;
    QByteArray tail_;
    bool echo_ = true;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The peer's thread serves until the process ends, so the peer is never destroyed.
    static ReplyingPeer& peer = *new ReplyingPeer;
    static QTcpSocket client;
    static const auto reader = [] {
        auto made = std::make_unique<doruvura::TPLC_XinJe>();
        made->setPort(peer.port());
        if (!made->Connect(&client, QStringLiteral("127.0.0.1"), 1))
            std::abort();
        return made;
    }();

    fuzz::InputReader input(data, size);
    const uint8_t choice = input.byte();
    const quint16 count = static_cast<quint16>((input.byte() << 8 | input.byte()) % 2001); // read coils: 1..2000
    // At most 252 bytes follow the unit and the function in a Modbus TCP reply.
    peer.replyWith(input.rest().left(252), (choice & 0x0F) != 0);

    if (reader->ReadBits(doruvura::TPLC_XinJe::AreaStart(QStringLiteral("X")), count)) {
        const QString& bits = reader->CoilValue();
        if (bits.size() > count || bits.count(QLatin1Char('0')) + bits.count(QLatin1Char('1')) != bits.size())
            std::abort();
        const QString bit = reader->BitOf(QStringLiteral("X13"));
        if (bit != QLatin1String("0") && bit != QLatin1String("1"))
            std::abort();
    }
    return 0;
}
