#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace doruvura::sitesim {

// One vehicle the site's vehicle service knows: plate, plate colour ("蓝色", "黄色") and
// emission stage (5 = 国五; 5 and above meet the standard).
struct SimVehicle {
    QString plate;
    QString colour;
    int stage = 0;
};

struct SimTissue {
    QString id;
    QString name;
};

// Accounts both services accept. Passwords are plain here; clients send their Md5Lower.
struct SimAccounts {
    QString vehicleUser = QStringLiteral("hcyghl862");
    QString vehiclePassword = QStringLiteral("908172");
    QString vehicleUserName = QStringLiteral("闸口抓拍");
    QString platformUser = QStringLiteral("Admin");
    QString platformPassword = QStringLiteral("888888");
    QString platformNickName = QStringLiteral("系统管理员");
    QList<SimTissue> tissues = {{QStringLiteral("101"), QStringLiteral("Ormel销售")},
                                {QStringLiteral("102"), QStringLiteral("Ormel收料")}};
};

// An outage on demand. status > 0 answers with that status and body instead of the service;
// delayMs holds every answer back; silent accepts and never answers (until the fault is
// cleared or the server stops); trickleMs sends the answer (the service's or the fault's) one
// byte every trickleMs. path limits the fault to requests whose path ends with it; every > 1 lets
// only each every-th of those requests fail (the others are answered normally); times > 0 clears
// it after that many failed requests. forgetTokens makes the vehicle service forget, when the
// fault is set, every token it handed out, as a restarted service does: the next query with an
// old token gets {"code": 401, "msg": "未登录或token已失效"}.
struct SimFault {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    int delayMs = 0;
    bool silent = false;
    int trickleMs = 0;
    QString path;
    int every = 0;
    int times = -1;
    bool forgetTokens = false;
};
// Reads {"status", "body", "contentType", "delayMs", "silent", "trickleMs", "path", "every", "times",
// "forgetTokens"}; {} is no fault.
SimFault faultFromJson(const QJsonObject& object);

// Vehicles from a JSON file: {"vehicles": [{"plate", "colour", "stage"}, ...]} or the bare array.
bool loadVehicles(const QString& path, QList<SimVehicle>& vehicles, QString* error);
// Accounts from a JSON file with any of the SimAccounts keys ("vehicleUser", "vehiclePassword",
// "platformUser", "platformPassword", ...); missing keys keep their defaults.
bool loadAccounts(const QString& path, SimAccounts& accounts, QString* error);

// A request as it reached the server, for tests.
struct SimRequest {
    QString path;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const; // case-insensitive name
};

// The site's vehicle service ("sso/login", "api/vehicle/emissionStandards") and the back-office
// platform ("api/sys/login", "api/sys/getUserTissueList", "api/sys/base/saveBaseLoadometerDevice")
// on 127.0.0.1, served from threads of its own; plus "POST /_sim/fault" to set or clear a fault.
class SiteSimServer {
public:
    SiteSimServer(SimAccounts accounts, QList<SimVehicle> vehicles);
    ~SiteSimServer();
    SiteSimServer(const SiteSimServer&) = delete;
    SiteSimServer& operator=(const SiteSimServer&) = delete;

    // Listens on 127.0.0.1 (port 0: a free port the kernel chooses); the port, or -1.
    int start(int port = 0);
    void stop();
    int port() const;
    QString baseUrl() const; // "http://127.0.0.1:P/"

    void setFault(const SimFault& fault);
    QList<SimRequest> requests() const;
    void clearRequests();
    QStringList issuedTokens() const; // every token either service handed out
    QJsonObject savedArchive(const QString& deviceId) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace doruvura::sitesim
