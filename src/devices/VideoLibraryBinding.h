/*
 * Declares two bindings that implement the console's video interfaces on top of libraries loaded
 * at run time. Each owns a loader and a private table of function pointers, and its methods answer
 * with a failure value when the loader has no library. Callers can therefore make any call without
 * checking first, and use isLoaded() and errorText() to show the state.
 */
#pragma once

#include "devices/VendorLibrary.h"
#include "devices/VideoLibraries.h"

#include <memory>

namespace doruvura {

// IP_NET_DVR_* of the login-and-stream library (NetSDKDLL; looked for as VendorLibrary says).
// Calls made without the library answer -1 and no handle (0); the first such call writes the
// reason to the video camera log.
class VideoNetSdkBinding final : public VideoNetLibrary {
public:
    // An empty configuredPath is the default; both arguments go straight to the loader.
    explicit VideoNetSdkBinding(const QString& libraryName = QStringLiteral("NetSDKDLL"),
                                const QString& configuredPath = {});
    // Declared here but defined in the source file, since Symbols is only named in this header.
    ~VideoNetSdkBinding() override;
    bool isLoaded() const { return loader_.isLoaded(); }
    const QString& errorText() const { return loader_.errorText(); }
    const QString& libraryName() const { return loader_.name(); }

    qint32 IP_NET_DVR_Init() override;
    qint32 IP_NET_DVR_SetStatusEventCallBack(StatusEventCallBackFn callback, void* context) override;
    qint32 IP_NET_DVR_SetRealDataCallBack(RealDataCallBackFn callback, void* context) override;
    // Returns a handle, so failure for want of the library is 0 here and in RealPlayEx, but -1 in
    // the other calls.
    qint32 IP_NET_DVR_Login(const QString& address, qint32 port, const QString& userName, const QString& password,
                            void* reserved) override;
    qint32 IP_NET_DVR_StopRealPlay(qint32 playHandle) override;
    qint32 IP_NET_DVR_RealPlayEx(qint32 loginHandle, const QString& address, const QString& userName,
                                 const QString& password, RealDataCallBackFn callback, TRealPlayParams* params,
                                 void* reserved) override;
    qint32 IP_NET_DVR_Logout(qint32 loginHandle) override;
    qint32 IP_NET_DVR_LogoutAll() override;

private:
    // Defined in the source file, which keeps the vendor signatures away from code that includes
    // this header.
    struct Symbols;
    VendorLibrary loader_;
    // The loader is given addresses inside this object, so it must not be replaced after
    // construction. The unique_ptr also makes the binding non-copyable, and a copy could not share
    // those addresses.
    std::unique_ptr<Symbols> symbols_;
};

// IP_TPS_* of the player library (DllPlayer). Calls made without the library answer -1.
class VideoPlayerBinding final : public VideoPlayerLibrary {
public:
    // Differs from the other binding only in its default library name and its set of calls.
    explicit VideoPlayerBinding(const QString& libraryName = QStringLiteral("DllPlayer"),
                                const QString& configuredPath = {});
    ~VideoPlayerBinding() override;
    bool isLoaded() const { return loader_.isLoaded(); }
    const QString& errorText() const { return loader_.errorText(); }
    const QString& libraryName() const { return loader_.name(); }

    qint32 IP_TPS_InputVideoData(qint32 playHandle, const uchar* data, qint32 length, quint32 value1,
                                 quint32 value2) override;
    qint32 IP_TPS_OpenStream(qint32 playHandle, const uchar* descriptor, qint32 descriptorSize, qint32 streamKind,
                             qint32 mode) override;
    qint32 IP_TPS_PlayByArea(qint32 playHandle, PanelHandle window, qint32 left, qint32 top, qint32 right,
                             qint32 bottom) override;
    qint32 IP_TPS_CatchPicByFileName(qint32 playHandle, const QString& path, qint32 format) override;
    qint32 IP_TPS_Stop(qint32 playHandle) override;
    qint32 IP_TPS_ReleaseAll() override;

private:
    struct Symbols;
    // Declared before symbols_, so it is constructed first and destroyed last.
    VendorLibrary loader_;
    std::unique_ptr<Symbols> symbols_;
};

} // namespace doruvura
