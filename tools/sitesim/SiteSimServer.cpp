/*
 * Imitates the vehicle query service and the platform service on a local HTTP port, with faults
 * that can be switched on while it runs. A request is recorded, then checked against the current
 * fault, and then answered by the fault or by the service method for its path; the reply may
 * finally be slowed down to single bytes. Logins hand out tokens that the later query and save
 * calls must present. Worker threads and the owner share the state under one mutex, and a
 * condition variable wakes held requests when the fault changes or the server stops.
 */
#include "SiteSimServer.h"

#include "foundation/Utilities.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace doruvura::sitesim {
namespace {

constexpr auto kJsonType = "application/json;charset=UTF-8";
constexpr auto kHost = "127.0.0.1";
// A silent request is let go after this long even if nobody clears the fault, so that held
// requests cannot use up the worker threads (the fault endpoint needs one to clear the fault).
constexpr auto kLongestSilence = std::chrono::seconds(60);
// Held and slowed requests occupy a worker each, so this bounds how many can hang at once.
constexpr size_t kWorkerThreads = 64;
// Requests kept for inspection; older ones are dropped so that a long demo does not grow.
constexpr qsizetype kKeptRequests = 1000;

QByteArray toJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The common reply form: code 0 for an answered request, another number for a refusal. A refusal
// by a service method shows only here, as those methods do not touch the HTTP status.
QJsonObject envelope(int code, const QString& msg)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}};
}

// Reads and parses a whole file. On failure it returns false and, if error is not null, writes the
// path and reason there.
bool readJsonFile(const QString& path, QJsonDocument& document, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError{};
    document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
        return false;
    }
    return true;
}

// The query sends colours as codes while the vehicle list holds names: "蓝色" is "1", "黄色" is "2",
// and anything else falls to "3".
QString colourCode(const QString& colour)
{
    if (colour == QStringLiteral("蓝色"))
        return QStringLiteral("1");
    if (colour == QStringLiteral("黄色"))
        return QStringLiteral("2");
    return QStringLiteral("3");
}

// Writes the stage with a Chinese numeral taken by index, so 5 gives "国五排放标准". Outside 0 to 7 it
// falls back to digits, as in "国8排放标准".
QString stageName(int stage)
{
    static const QString numerals = QStringLiteral("零一二三四五六七");
    const QString numeral =
        stage >= 0 && stage < numerals.size() ? QString(numerals.at(stage)) : QString::number(stage);
    return QStringLiteral("国%1排放标准").arg(numeral);
}

// Reads a field that may come as a string or a whole number, so 1 and "1" compare equal
// afterwards. A missing key gives an empty string.
QString text(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
}

} // namespace

// Missing keys mean no effect, so an empty object gives a fault that takeFault treats as inactive;
// posting one clears the current fault.
SimFault faultFromJson(const QJsonObject& object)
{
    SimFault fault;
    fault.status = object.value(QStringLiteral("status")).toInt();
    fault.body = object.value(QStringLiteral("body")).toString().toUtf8();
    fault.contentType = object.value(QStringLiteral("contentType")).toString().toUtf8();
    fault.delayMs = object.value(QStringLiteral("delayMs")).toInt();
    fault.silent = object.value(QStringLiteral("silent")).toBool();
    fault.trickleMs = object.value(QStringLiteral("trickleMs")).toInt();
    fault.forgetTokens = object.value(QStringLiteral("forgetTokens")).toBool();
    fault.path = object.value(QStringLiteral("path")).toString();
    fault.every = object.value(QStringLiteral("every")).toInt();
    // Left out, this is -1, which never counts down: the fault then lasts until it is replaced.
    fault.times = object.value(QStringLiteral("times")).toInt(-1);
    return fault;
}

// Accepts either a bare array or an object with a "vehicles" array. The caller's list is untouched
// when the file cannot be read or parsed, and replaced otherwise.
bool loadVehicles(const QString& path, QList<SimVehicle>& vehicles, QString* error)
{
    QJsonDocument document;
    if (!readJsonFile(path, document, error))
        return false;
    const QJsonArray list =
        document.isArray() ? document.array() : document.object().value(QStringLiteral("vehicles")).toArray();
    vehicles.clear();
    for (const QJsonValue& entry : list) {
        const QJsonObject vehicle = entry.toObject();
        // Trimmed because emissionStandards also trims what it receives before comparing; a
        // missing stage becomes 0.
        vehicles.append({vehicle.value(QStringLiteral("plate")).toString().trimmed(),
                         vehicle.value(QStringLiteral("colour")).toString().trimmed(),
                         vehicle.value(QStringLiteral("stage")).toInt()});
    }
    return true;
}

// Overlays the file on the accounts passed in: keys that are absent keep the caller's values, so a
// file may set just one field.
bool loadAccounts(const QString& path, SimAccounts& accounts, QString* error)
{
    QJsonDocument document;
    if (!readJsonFile(path, document, error))
        return false;
    const QJsonObject object = document.object();
    const auto take = [&object](const char* key, QString& field) {
        if (object.contains(QLatin1String(key)))
            field = object.value(QLatin1String(key)).toString();
    };
    take("vehicleUser", accounts.vehicleUser);
    take("vehiclePassword", accounts.vehiclePassword);
    take("vehicleUserName", accounts.vehicleUserName);
    take("platformUser", accounts.platformUser);
    take("platformPassword", accounts.platformPassword);
    take("platformNickName", accounts.platformNickName);
    if (object.contains(QStringLiteral("tissues"))) {
        // The list is replaced as a whole, not merged; its first entry becomes the default at
        // platform login.
        accounts.tissues.clear();
        for (const QJsonValue& entry : object.value(QStringLiteral("tissues")).toArray())
            accounts.tissues.append({text(entry.toObject(), "id"), text(entry.toObject(), "tissueName")});
    }
    return true;
}

// Tells an absent header from one sent with an empty value, which header() cannot. Names compare
// without regard to case.
bool SimRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Returns the first match, or an empty array when there is none.
QByteArray SimRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Everything the handlers and the owner share. The mutex guards the fault fields, stopping, the
// recorded requests, the tokens and the archives. Accounts and vehicles are read without it,
// because they are filled in the constructor before the listener thread exists and are not changed
// afterwards.
struct SiteSimServer::State {
    SimAccounts accounts;
    QList<SimVehicle> vehicles;
    httplib::Server server;
    std::thread listener;
    int port = -1;

    mutable std::mutex mutex;
    // Signalled for a new fault and for stopping; waits on it use the same mutex.
    std::condition_variable faultChanged;
    SimFault fault;
    // Grows whenever the fault is replaced or used up, so a held request can notice a change even
    // if the new fault looks the same as the old.
    quint64 faultGeneration = 0;
    quint64 faultMatches = 0; // requests the current fault's path matched, for "every"

    bool stopping = false;
    QList<SimRequest> requests;
    QStringList platformTokens;
    // A login adds a new pair, so earlier logins stay valid side by side.
    std::map<QString, QString> vehicleTokens; // client id -> token
    std::map<QString, QJsonObject> archives;

    void install();
    bool answeredByFault(const SimFault& applied, httplib::Response& response);
    void trickle(httplib::Response& response, int everyMs);
    void record(const httplib::Request& request);
    bool takeFault(const std::string& path, SimFault& applied);
    void setFault(const SimFault& newFault);

    QJsonObject vehicleLogin(const QJsonObject& body);
    QJsonObject emissionStandards(const httplib::Request& request, const QJsonObject& body);
    QJsonObject platformLogin(const QJsonObject& body);
    QJsonObject tissueList(const QJsonObject& body);
    QJsonObject saveArchive(const httplib::Request& request, const QJsonObject& body);
};

// Copies the request first and takes the lock only to store it. At the limit the oldest goes: the
// 1001st request pushes out the first.
void SiteSimServer::State::record(const httplib::Request& request)
{
    SimRequest seen;
    seen.path = QString::fromStdString(request.path);
    seen.body = QByteArray::fromStdString(request.body);
    for (const auto& [name, value] : request.headers)
        seen.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    std::lock_guard lock(mutex);
    if (requests.size() >= kKeptRequests)
        requests.removeFirst();
    requests.append(seen);
}

// Decides under the lock whether the current fault hits this path and copies it to applied, so
// that the answer does not depend on later changes. The path is compared by its ending, and an
// empty fault path fits any request.
bool SiteSimServer::State::takeFault(const std::string& path, SimFault& applied)
{
    std::lock_guard lock(mutex);
    // forgetTokens is left out on purpose of this test: setFault has already carried it out, and
    // it needs no request to act on.
    const bool active = fault.status > 0 || fault.delayMs > 0 || fault.silent || fault.trickleMs > 0;
    if (!active || !QString::fromStdString(path).endsWith(fault.path))
        return false;
    // Counts matching requests only. With every = 3 the first two pass and the third is hit, then
    // the sixth; 0 and 1 hit them all.
    if (fault.every > 1 && ++faultMatches % quint64(fault.every) != 0)
        return false;
    applied = fault;
    // With times = 2 the second hit brings the count to 0 and clears the fault. Since applied was
    // copied before, that request still gets it.
    if (fault.times > 0 && --fault.times == 0) {
        fault = SimFault();
        ++faultGeneration;
        faultMatches = 0;
    }
    return true;
}

// Installs a new fault, restarts the "every" count and lets silent requests go. Delayed ones sit
// out their time, as they watch only for stopping.
void SiteSimServer::State::setFault(const SimFault& newFault)
{
    {
        std::lock_guard lock(mutex);
        fault = newFault;
        ++faultGeneration;
        faultMatches = 0;
        // Forces clients of the vehicle service to log in again; platform tokens stay valid.
        if (fault.forgetTokens)
            vehicleTokens.clear();
    }
    faultChanged.notify_all();
}

// Sends the answer already made one byte every everyMs; a stopping server ends it.
void SiteSimServer::State::trickle(httplib::Response& response, int everyMs)
{
    // Shared ownership keeps the text alive for the provider, which runs after this method has
    // returned.
    auto content = std::make_shared<std::string>(std::move(response.body));
    const std::string type = response.get_header_value("Content-Type");
    response.body.clear();
    // The provider call below sets the type again; without the removal the reply could carry the
    // header twice.
    response.headers.erase("Content-Type");
    response.set_content_provider(
        content->size(), type, [this, content, everyMs](size_t offset, size_t, httplib::DataSink& sink) {
            // Waiting on the condition variable instead of sleeping lets stop() end a slow reply
            // at once. A 50-byte reply at 100 ms per byte takes about five seconds.
            std::unique_lock lock(mutex);
            if (faultChanged.wait_for(lock, std::chrono::milliseconds(everyMs), [this] { return stopping; }))
                return false;
            // Released before writing, so a slow client does not block the other handlers.
            lock.unlock();
            return sink.write(content->data() + offset, 1);
        });
}

// Holds the request back or answers it as the fault says; false when the service answers.
bool SiteSimServer::State::answeredByFault(const SimFault& applied, httplib::Response& response)
{
    std::unique_lock lock(mutex);
    // Taken after takeFault, so a fault that was used up by this very request does not release it;
    // the next setFault or stop() does.
    const quint64 generation = faultGeneration;
    const auto released = [&] { return stopping || faultGeneration != generation; };
    if (applied.silent)
        faultChanged.wait_for(lock, kLongestSilence, released);
    else if (applied.delayMs > 0)
        faultChanged.wait_for(lock, std::chrono::milliseconds(applied.delayMs), [&] { return stopping; });
    lock.unlock();
    if (applied.status <= 0 && !applied.silent)
        return false; // only delayed: the service answers
    // A silent request that is let go without a status of its own answers 503.
    const int status = applied.status > 0 ? applied.status : 503;
    const QByteArray body = applied.body.isNull() ? toJson(envelope(status, QStringLiteral("模拟故障"))) : applied.body;
    const QByteArray type = applied.contentType.isEmpty() ? QByteArray(kJsonType) : applied.contentType;
    response.status = status;
    response.set_content(body.toStdString(), type.toStdString());
    return true;
}

// Issues a fresh client id and token pair on success. The request must carry the Md5Lower form of
// the configured password, not the password itself.
QJsonObject SiteSimServer::State::vehicleLogin(const QJsonObject& body)
{
    if (text(body, "userNo") != accounts.vehicleUser || text(body, "password") != Md5Lower(accounts.vehiclePassword))
        return envelope(1, QStringLiteral("账号或密码错误"));
    const QString client = NewGuidHex();
    const QString token = NewGuidHex();
    {
        // The lock covers just the insertion; comparing accounts and making the ids need none.
        std::lock_guard lock(mutex);
        vehicleTokens[client] = token;
    }
    QJsonObject answer = envelope(0, QStringLiteral("登录成功"));
    answer[QStringLiteral("result")] =
        QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("userName"), accounts.vehicleUserName}}},
                    {QStringLiteral("Client"), client},
                    {QStringLiteral("Token"), token}};
    return answer;
}

// Needs the Client and Token headers from vehicleLogin, and they must belong together. It then
// looks for the vehicle by plate and colour code; the first match answers.
QJsonObject SiteSimServer::State::emissionStandards(const httplib::Request& request, const QJsonObject& body)
{
    const QString client = QString::fromStdString(request.get_header_value("Client"));
    const QString token = QString::fromStdString(request.get_header_value("Token"));
    {
        // Released before the search, since the vehicle list does not change while serving.
        std::lock_guard lock(mutex);
        const auto found = vehicleTokens.find(client);
        if (token.isEmpty() || found == vehicleTokens.end() || found->second != token)
            return envelope(401, QStringLiteral("未登录或token已失效"));
    }
    const QString plate = text(body, "carCode").trimmed();
    const QString colour = text(body, "carColor").trimmed();
    for (const SimVehicle& vehicle : vehicles) {
        if (vehicle.plate != plate || colourCode(vehicle.colour) != colour)
            continue;
        // Stage 5 and above pass. Stage 4 gives result false with "国四排放标准，未达到国五排放标准", still under
        // code 0 because the query itself succeeded.
        const bool meets = vehicle.stage >= 5;
        QJsonObject answer = envelope(0, meets ? stageName(vehicle.stage)
                                               : stageName(vehicle.stage) + QStringLiteral("，未达到国五排放标准"));
        answer[QStringLiteral("result")] = meets;
        return answer;
    }
    // An unknown vehicle is also code 0 with result false; only the message differs from a vehicle
    // below the required stage.
    QJsonObject answer = envelope(0, QStringLiteral("查询无结果"));
    answer[QStringLiteral("result")] = false;
    return answer;
}

// Checks the account, settles the organisation and issues a token that saveArchive will accept.
QJsonObject SiteSimServer::State::platformLogin(const QJsonObject& body)
{
    if (text(body, "username") != accounts.platformUser ||
        text(body, "password") != Md5Lower(accounts.platformPassword))
        return envelope(1, QStringLiteral("账号或密码错误"));
    // The first organisation is the default, or a blank one when the list is empty. A
    // loginTissueId in the body must name one from the list, or the login is refused.
    SimTissue tissue = accounts.tissues.value(0);
    if (body.contains(QStringLiteral("loginTissueId"))) {
        const QString wanted = text(body, "loginTissueId");
        const auto found = std::find_if(accounts.tissues.begin(), accounts.tissues.end(),
                                        [&wanted](const SimTissue& t) { return t.id == wanted; });
        if (found == accounts.tissues.end())
            return envelope(1, QStringLiteral("没有该组织的权限"));
        tissue = *found;
    }
    const QString token = NewGuidHex();
    {
        std::lock_guard lock(mutex);
        platformTokens.append(token);
    }
    QJsonObject answer = envelope(0, QStringLiteral("登录成功"));
    answer[QStringLiteral("data")] =
        QJsonObject{{QStringLiteral("token"), token},
                    {QStringLiteral("user"), QJsonObject{{QStringLiteral("nickName"), accounts.platformNickName},
                                                         {QStringLiteral("loginTissueId"), tissue.id},
                                                         {QStringLiteral("loginTissueName"), tissue.name}}}};
    return answer;
}

// Asks for the user name only and needs no token, so a client can offer the choice before it logs
// in. The nickname travels in the message field.
QJsonObject SiteSimServer::State::tissueList(const QJsonObject& body)
{
    if (text(body, "username") != accounts.platformUser)
        return envelope(1, QStringLiteral("用户不存在"));
    QJsonArray list;
    for (const SimTissue& tissue : accounts.tissues)
        list.append(QJsonObject{{QStringLiteral("id"), tissue.id}, {QStringLiteral("tissueName"), tissue.name}});
    QJsonObject answer = envelope(0, accounts.platformNickName);
    answer[QStringLiteral("data")] = list;
    return answer;
}

// Stores the whole body under its trimmed device id, for savedArchive to return. A later save for
// the same id replaces the earlier one.
QJsonObject SiteSimServer::State::saveArchive(const httplib::Request& request, const QJsonObject& body)
{
    const QString token = QString::fromStdString(request.get_header_value("token"));
    // Held to the end, because the token check and the write to the map both use shared state.
    std::lock_guard lock(mutex);
    if (token.isEmpty() || !platformTokens.contains(token))
        return envelope(403, QStringLiteral("token已失效，请重新登录"));
    const QString deviceId = text(body, "deviceId").trimmed();
    if (deviceId.isEmpty())
        return envelope(1, QStringLiteral("设备Id不能为空"));
    archives[deviceId] = body;
    return envelope(0, QStringLiteral("保存成功"));
}

// Registers the handlers. It has to run before the server listens, which the constructor ensures.
void SiteSimServer::State::install()
{
    // Request bodies are limited to 1 MiB.
    server.set_payload_max_length(1024 * 1024);
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    using Answer = std::function<QJsonObject(const httplib::Request&, const QJsonObject&)>;
    // Wraps a service method with the steps common to the service paths: record, fault, parse,
    // answer, slow down. The fault endpoint below is registered without it, so it is neither
    // recorded nor hit by a fault.
    const auto serve = [this](const char* pattern, Answer answer) {
        server.Post(pattern, [this, answer](const httplib::Request& request, httplib::Response& response) {
            // Recorded before any fault is applied, so requests that get held or refused show up
            // too.
            record(request);
            SimFault applied;
            const bool faulted = takeFault(request.path, applied);
            // A fault that only delays or trickles returns false here, and the real service
            // answers.
            if (!faulted || !answeredByFault(applied, response)) {
                QJsonParseError error{};
                const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
                const QJsonObject reply = error.error == QJsonParseError::NoError && document.isObject()
                                              ? answer(request, document.object())
                                              : envelope(1, QStringLiteral("请求参数不是JSON对象"));
                response.set_content(toJson(reply).toStdString(), kJsonType);
            }
            // Last, because it takes over whichever body was made above, be it the service's or
            // the fault's.
            if (faulted && applied.trickleMs > 0)
                trickle(response, applied.trickleMs);
        });
    };
    // The leading .* lets a client put a base path of its own in front of the service path.
    serve(R"(.*/sso/login)", [this](const httplib::Request&, const QJsonObject& body) { return vehicleLogin(body); });
    serve(R"(.*/api/vehicle/emissionStandards)", [this](const httplib::Request& request, const QJsonObject& body) {
        return emissionStandards(request, body);
    });
    serve(R"(.*/api/sys/login)",
          [this](const httplib::Request&, const QJsonObject& body) { return platformLogin(body); });
    serve(R"(.*/api/sys/getUserTissueList)",
          [this](const httplib::Request&, const QJsonObject& body) { return tissueList(body); });
    serve(R"(.*/api/sys/base/saveBaseLoadometerDevice)",
          [this](const httplib::Request& request, const QJsonObject& body) { return saveArchive(request, body); });
    server.Post("/_sim/fault", [this](const httplib::Request& request, httplib::Response& response) {
        setFault(faultFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object()));
        response.set_content(R"({"ok":true})", kJsonType);
    });
}

// Fills the accounts and vehicles before installing the handlers; no port is opened until start().
SiteSimServer::SiteSimServer(SimAccounts accounts, QList<SimVehicle> vehicles) : state_(std::make_unique<State>())
{
    state_->accounts = std::move(accounts);
    state_->vehicles = std::move(vehicles);
    state_->install();
}

SiteSimServer::~SiteSimServer()
{
    stop();
}

// Binds the port, runs the server on its own thread and returns the port once connections are
// accepted, or -1 if binding failed. Port 0 picks a free one, and a call while running returns the
// current port.
int SiteSimServer::start(int port)
{
    if (state_->listener.joinable())
        return state_->port;
    if (port == 0)
        state_->port = state_->server.bind_to_any_port(kHost);
    else
        state_->port = state_->server.bind_to_port(kHost, port) ? port : -1;
    if (state_->port <= 0)
        return state_->port = -1;
    // Binding has already happened on the calling thread, so a taken port is reported as a return
    // value and not lost in the thread.
    state_->listener = std::thread([this] { state_->server.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs: wait until it does.
    while (!state_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_->port;
}

// Ends held and slowed requests, closes the server and waits for the thread. It may be called
// again, as the destructor does after an explicit stop.
void SiteSimServer::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Must come before the join: the listener finishes only when its workers do, and a silent one
    // could otherwise wait up to a minute.
    state_->faultChanged.notify_all();
    state_->server.stop();
    if (state_->listener.joinable())
        state_->listener.join();
}

// Is -1 until a start succeeds, and keeps the last port after stop().
int SiteSimServer::port() const
{
    return state_->port;
}

// Ends in a slash, so paths are appended without one; useful only after a successful start.
QString SiteSimServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2/").arg(QLatin1String(kHost)).arg(state_->port);
}

void SiteSimServer::setFault(const SimFault& fault)
{
    state_->setFault(fault);
}

// Returns a copy taken under the lock, oldest first, which later requests do not change.
QList<SimRequest> SiteSimServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void SiteSimServer::clearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// Platform tokens come first in order of issue, then vehicle tokens in order of client id. Those
// dropped by forgetTokens are gone from the list.
QStringList SiteSimServer::issuedTokens() const
{
    std::lock_guard lock(state_->mutex);
    QStringList tokens = state_->platformTokens;
    for (const auto& [client, token] : state_->vehicleTokens)
        tokens << token;
    return tokens;
}

// Gives an empty object when nothing was saved under the id. Ids are stored trimmed, so the lookup
// must use the trimmed form.
QJsonObject SiteSimServer::savedArchive(const QString& deviceId) const
{
    std::lock_guard lock(state_->mutex);
    const auto found = state_->archives.find(deviceId);
    return found == state_->archives.end() ? QJsonObject() : found->second;
}

} // namespace doruvura::sitesim
