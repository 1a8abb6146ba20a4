#pragma once

#include <QString>

namespace doruvura {

// An RTSP channel's address as written in HDCamera.ini: rtsp://[user[:password]@]host[:port]/path.
// The password never leaves this unit in a text meant for people: logs and fields show the
// masked form.
struct RtspLogin {
    QString location; // the address without user and password: what the stream is opened with
    QString userName;
    QString password;
};

// The stream location and the account for it: user and password from the address, each falling
// back to the given defaults (the file's UserName and Password) when the address has none.
RtspLogin rtspLoginOf(const QString& url, const QString& defaultUser, const QString& defaultPassword);

// The address with its password replaced by kRtspPasswordMask (an address without one as it is).
inline constexpr auto kRtspPasswordMask = "***";
QString maskedRtspUrl(const QString& url);

bool rtspUrlHasPassword(const QString& url);

// What an operator typed over a masked address: a password that is still the mask stands for the
// password of the stored address; anything else is taken as typed.
QString unmaskedRtspUrl(const QString& typed, const QString& stored);

} // namespace doruvura
