#pragma once

#include "backoffice/HttpJsonTransport.h"
#include "foundation/Settings.h"

#include <QDateTime>
#include <QString>

namespace doruvura {

// The login state at the site's vehicle service; one per process, owned by the main window.
// The account and password have their defaults in the settings (EmissionUserNo,
// EmissionPassword) and are copied in by OpenEmissionSession.
struct EmissionSession {
    QString ServiceUrl;
    QString UserNo;
    QString ServicePassword; // plain; sent as its Md5Lower
    QString ServiceUserName;
    QString ClientId;      // header "Client"
    QString Token;         // header "Token"
    QDateTime TokenExpiry; // invalid: renewed before the next call
    bool Enabled = false;  // gates the emission check and the automatic barrier
    QString LoginError;    // why the last login failed; empty after one that succeeded
};

// Reasons a login is not even tried.
inline constexpr auto kNoServiceAddressMessage = "车辆排放服务地址未设置(EmissionServiceUrl)";
inline constexpr auto kNoServiceAccountMessage = "车辆排放服务账号或密码为空";

// Organisation name sent with every query.
inline constexpr auto kEmissionTissueName = "Ormel销售";

// Logs in at address + "sso/login" with the password digest. With keep, the user name, client
// id and token (valid one hour) go into the session. A failure leaves its reason in LoginError.
bool EmissionLogin(EmissionSession& session, const QString& address, const QString& user, const QString& digest,
                   bool keep, const TransportOptions& options = emissionTransport());

struct EmissionVerdict {
    bool passed = false;
    QString message;       // the service's "msg", or the error text; shown after the plate
    bool answered = false; // a verdict on the vehicle: the service's (code 0) or the colour rule's
};

// Asks whether the vehicle meets the stage-V emission standard. A plate with a colour other
// than "黄色" or "蓝色" passes without a request; an empty plate or colour does not pass.
EmissionVerdict EmissionCheck(EmissionSession& session, const QString& address, const QString& plate,
                              const QString& colour, const TransportOptions& options = emissionTransport());

// The reload's step: Enabled off, login fields cleared, address, account and password taken
// from the settings, then a keeping EmissionLogin. Returns the new Enabled; the caller shows
// "启用自动抬杆 --- 车辆排放标准" when it is on.
bool OpenEmissionSession(EmissionSession& session, const MainSettings& settings,
                         const TransportOptions& options = emissionTransport());

} // namespace doruvura
