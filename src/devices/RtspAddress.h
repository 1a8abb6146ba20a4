#pragma once

#include <QString>

namespace doruvura {

// An RTSP channel's address as an operator typed it into HDCamera.ini or the lane dialog:
// rtsp://[user[:password]@]host[:port]/path[?query]. Operators type passwords as they are, so an
// address may hold a raw '/', '#', '?' or '@' in its password, or carry its account in the path
// or query (".../user=admin&password=…", "?user=…&password=…"); every address, whatever its shape,
// is read here without losing it. Passwords never leave this unit in a text meant for people:
// logs and fields show the masked form.
struct RtspLogin {
    QString location; // the address without user and password: what the stream is opened with
    QString userName;
    QString password;
};

// The stream location and the account for it: user and password from the address, each falling
// back to the given defaults (the file's UserName and Password) when the address has none.
RtspLogin rtspLoginOf(const QString& url, const QString& defaultUser, const QString& defaultPassword);

// The address with every secret replaced by kRtspPasswordMask: the password of its account and
// each value in its path or query but for a few known harmless ones (user, channel, stream...).
// An address is never replaced by a placeholder: its shape stays readable.
inline constexpr auto kRtspPasswordMask = "***";
QString maskedRtspUrl(const QString& url);

// Another text (a GStreamer error, say) with the address and its secrets masked in it.
QString maskedRtspSecretsIn(const QString& text, const QString& url);

// The address may hold a secret: a password, a masked path or query value, or a shape that
// cannot be read. Such an address is stored protected.
bool rtspUrlMayHoldSecret(const QString& url);

// What an operator typed over a masked address: a password or value that is still the mask
// stands for the one of the stored address; anything else is taken as typed.
QString unmaskedRtspUrl(const QString& typed, const QString& stored);

// Why an address cannot be opened, checked before any connection.
enum class RtspAddressProblem {
    None,
    BadScheme, // not rtsp:// or rtsps:// (none typed, http://...)
    BadHost,   // no host, or one that is no host name or address
    BadPort,   // a port outside 1..65535
};
RtspAddressProblem rtspAddressProblem(const QString& url);
// A short text for operators and the log: "必须以 rtsp:// 或 rtsps:// 开头" and the like.
QString rtspAddressProblemText(RtspAddressProblem problem);

} // namespace doruvura
