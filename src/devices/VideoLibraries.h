#pragma once

#include "devices/PanelHandle.h"

#include <QString>
#include <QtGlobal>

namespace doruvura {

// The boundary to the video cameras' two closed libraries: the login-and-stream library
// (NetSDKDLL, functions IP_NET_DVR_*) and the decoding, display and capture library (DllPlayer,
// functions IP_TPS_*). Each interface holds exactly the calls the console makes, with their
// argument order and results. Texts are passed as QString; the binding converts them.

// The stream start parameters, handed to IP_NET_DVR_RealPlayEx and kept valid by the caller
// while that stream runs.
struct TRealPlayParams {
    qint32 streamPort = 0;
    qint32 bIsTcp = 0;
    qint32 streamChoice = 0; // 0 main stream, 1 sub-stream
    qint32 reserved = 0;
};

// Login status: (login handle, event code, a response pointer the console does not use, the
// context given with the registration). Event 4 = logged in; 2 connection failed, 3 socket
// failed, 5 login refused.
using StatusEventCallBackFn = void (*)(qint32 loginHandle, qint32 eventCode, void* response, void* context);

// Stream data: (play handle, data type, data, data length, the two 32-bit values that go with
// the data). Type 0 = stream data, 2 = stream header.
using RealDataCallBackFn = void (*)(qint32 playHandle, qint32 dataType, const uchar* data, qint32 length,
                                    const quint32* values);

namespace video {
inline constexpr qint32 kEventLoggedIn = 4;
inline constexpr qint32 kEventConnectFailed = 2;
inline constexpr qint32 kEventSocketFailed = 3;
inline constexpr qint32 kEventLoginFailed = 5;
inline constexpr qint32 kDataStream = 0;
inline constexpr qint32 kDataHeader = 2;
inline constexpr qint32 kStreamDescriptorSize = 536;
inline constexpr qint32 kOpenStreamMode = 40;
inline constexpr qint32 kCaptureJpeg = 1;
} // namespace video

class VideoNetLibrary {
public:
    virtual ~VideoNetLibrary() = default;

    virtual qint32 IP_NET_DVR_Init() = 0;
    // 0 = registered.
    virtual qint32 IP_NET_DVR_SetStatusEventCallBack(StatusEventCallBackFn callback, void* context) = 0;
    // 0 = accepted.
    virtual qint32 IP_NET_DVR_SetRealDataCallBack(RealDataCallBackFn callback, void* context) = 0;
    // Login handle; the login completes later through the status callback.
    virtual qint32 IP_NET_DVR_Login(const QString& address, qint32 port, const QString& userName,
                                    const QString& password, void* reserved) = 0;
    virtual qint32 IP_NET_DVR_StopRealPlay(qint32 playHandle) = 0;
    // Play handle; data then arrives through the callback.
    virtual qint32 IP_NET_DVR_RealPlayEx(qint32 loginHandle, const QString& address, const QString& userName,
                                         const QString& password, RealDataCallBackFn callback, TRealPlayParams* params,
                                         void* reserved) = 0;
    // 0 = logged out.
    virtual qint32 IP_NET_DVR_Logout(qint32 loginHandle) = 0;
    virtual qint32 IP_NET_DVR_LogoutAll() = 0;
};

class VideoPlayerLibrary {
public:
    virtual ~VideoPlayerLibrary() = default;

    virtual qint32 IP_TPS_InputVideoData(qint32 playHandle, const uchar* data, qint32 length, quint32 value1,
                                         quint32 value2) = 0;
    virtual qint32 IP_TPS_OpenStream(qint32 playHandle, const uchar* descriptor, qint32 descriptorSize,
                                     qint32 streamKind, qint32 mode) = 0;
    virtual qint32 IP_TPS_PlayByArea(qint32 playHandle, PanelHandle window, qint32 left, qint32 top, qint32 right,
                                     qint32 bottom) = 0;
    // 0 = the current frame was saved to the file.
    virtual qint32 IP_TPS_CatchPicByFileName(qint32 playHandle, const QString& path, qint32 format) = 0;
    // 0 = stopped.
    virtual qint32 IP_TPS_Stop(qint32 playHandle) = 0;
    virtual qint32 IP_TPS_ReleaseAll() = 0;
};

} // namespace doruvura
