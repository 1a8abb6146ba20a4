// Any bytes as the answer body of the back-office platform and of the vehicle service, under any
// of the statuses the transport tells apart, through the real transport from a server on
// 127.0.0.1: the caller must always get a JSON object back (the answer or an error envelope).
// The answer readers also run on the bytes directly.
#include "FuzzSupport.h"

#include "backoffice/AnswerJson.h"
#include "backoffice/EmissionClient.h"
#include "backoffice/HttpJsonTransport.h"

#include <QStringDecoder>

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {
// Answers every POST with the current input's status and body.
class AnsweringServer {
public:
    AnsweringServer()
    {
        server_.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.status = status_;
            response.set_content(body_, "application/json;charset=UTF-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            std::abort();
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~AnsweringServer()
    {
        server_.stop();
        thread_.join();
    }
    void answerWith(int status, const QByteArray& body)
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_.assign(body.constData(), static_cast<size_t>(body.size()));
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/api/test").arg(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
};

void checkIsJsonObject(const QString& text)
{
    if (!doruvura::ParseAnswer(text).ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AnsweringServer server;
    fuzz::InputReader input(data, size);
    static constexpr int kStatuses[] = {200, 200, 200, 200, 201, 204, 302, 401, 403, 404, 500, 503};
    const int status = kStatuses[input.byte() % std::size(kStatuses)];
    const QByteArray body = input.rest();

    QStringDecoder utf8(QStringDecoder::Utf8);
    const doruvura::ParsedAnswer parsed = doruvura::ParseAnswer(utf8.decode(body));
    for (auto it = parsed.object.begin(); it != parsed.object.end(); ++it)
        doruvura::JsonText(it.value());
    doruvura::AnswerCodeNumber(parsed.object);

    server.answerWith(status, body);
    doruvura::TransportOptions options;
    options.limits = doruvura::PostLimits{2000, 2000, 64 * 1024};
    doruvura::PlatformSession platform;
    checkIsJsonObject(doruvura::PostJson(platform, server.address(), QStringLiteral("{}"), false, options));
    doruvura::EmissionSession emission;
    checkIsJsonObject(doruvura::PostEmissionJson(emission, server.address(), QStringLiteral("{}"), false, options));
    return 0;
}
