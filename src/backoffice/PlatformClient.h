#pragma once

#include "backoffice/HttpJsonTransport.h"
#include "foundation/Settings.h"

#include <QString>

namespace doruvura {

// The console's device archive on the back-office platform ("loadometer"); every field is text.
// `code` is the device number, set by the caller (the console's MachineCode).
struct TPWBaseLoadometer {
    QString code;            // "deviceId"
    QString loadometerNo;    // weighbridge number
    QString loadometerName;  // weighbridge location
    QString loadometerPhone; // site attendant's phone
    QString reprintPassword; // Md5Lower of the operation password chosen in the wizard
    QString tMark;           // index of the configuration variant, decimal text
    QString commPort;        // "1": changing a plate needs the operation password
    QString commParity;      // empty-scale weight as typed
    QString commStopBits;    // "1": remind before leaving the scale
    QString id;              // platform record id; cleared before a save
    QString saveMessage;     // platform message or error text of the last failed save
};

// Stores the trimmed address, user, organisation id and password in the session and drops its
// token and nick name. False when the address or the user is empty; true without contacting
// anyone unless loginNow, else the result of a keeping PlatformLogin with the stored values.
bool ConfigurePlatformSession(PlatformSession& session, const QString& url, const QString& user,
                              const QString& tissueId, bool loginNow, const QString& password,
                              const TransportOptions& options = platformTransport());

// Logs in at url + "api/sys/login". With keep, the token (valid two hours), nick name and
// organisation of the answer go into the session; without, the call only tests the account.
bool PlatformLogin(PlatformSession& session, const QString& url, const QString& user, const QString& tissueId,
                   bool keep, const QString& password, const TransportOptions& options = platformTransport());

// The organisations the user may log in to: the platform's whole answer text ("msg" = the
// user's name, "data" = [{"id", "tissueName"}, ...]), or an empty text on any failure.
QString GetUserTissueList(PlatformSession& session, const QString& url, const QString& user,
                          const TransportOptions& options = platformTransport());

// Saves the archive with the session's token (logging in first when it is missing or expired).
// False on failure, with the reason in archive.saveMessage.
bool SaveDeviceArchive(PlatformSession& session, TPWBaseLoadometer& archive,
                       const TransportOptions& options = platformTransport());

} // namespace doruvura
