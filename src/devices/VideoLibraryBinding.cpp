/*
 * Forwards the console's video calls to functions looked up by name in two vendor libraries, one
 * for login and streaming and one for playback. Each constructor gives its loader a table that
 * pairs exported names with function pointer slots. Each call then asks ready() first and touches
 * its slot only when the answer is true; otherwise it returns a fixed failure value. Qt strings
 * are turned into byte strings on the way out, while numbers, handles, callbacks and buffers pass
 * through unchanged.
 */
#include "devices/VideoLibraryBinding.h"

#include "foundation/LogFiles.h"
#include "foundation/TextCodec.h"

#include <QFile>

namespace doruvura {

namespace {
// Answered by the calls that return a status when the library is not loaded.
constexpr qint32 kFailed = -1;
// Answered by login and play, whose result is a handle: their callers must test for 0, because the
// missing library never shows up there as -1.
constexpr qint32 kNoHandle = 0;

// True when the library is loaded; the first call without it writes the reason.
bool ready(VendorLibrary& library, const char* call)
{
    // The lambda runs only if the loader decides to report, so a call that finds the library
    // present builds no text.
    return library.ready([call](const QString& why) {
        // Both values go into one arg() call, so a percent sign inside the reason is not taken for
        // a placeholder. A failed login would read "[E]IP_NET_DVR_Login unavailable: " and then
        // the reason.
        WriteVideoCameraLog(QStringLiteral("[E]%1 unavailable: %2").arg(QString::fromLatin1(call), why));
    });
}
} // namespace

// Declared from the calls the console makes; texts travel as the system's ANSI (GBK) bytes,
// file paths in the file system's encoding.
struct VideoNetSdkBinding::Symbols {
    // Null until the loader fills it; the methods below rely on ready() and do not test the
    // pointer again.
    qint32 (*init)() = nullptr;
    qint32 (*setStatusEventCallBack)(StatusEventCallBackFn, void*) = nullptr;
    qint32 (*setRealDataCallBack)(RealDataCallBackFn, void*) = nullptr;
    qint32 (*login)(const char*, qint32, const char*, const char*, void*) = nullptr;
    qint32 (*stopRealPlay)(qint32) = nullptr;
    qint32 (*realPlayEx)(qint32, const char*, const char*, const char*, RealDataCallBackFn, TRealPlayParams*,
                         void*) = nullptr;
    qint32 (*logout)(qint32) = nullptr;
    qint32 (*logoutAll)() = nullptr;
};

// The slots are created before the body runs, so the table can take their addresses. They live on
// the heap and keep those addresses for the life of the binding.
VideoNetSdkBinding::VideoNetSdkBinding(const QString& libraryName, const QString& configuredPath)
    : loader_(libraryName, configuredPath), symbols_(std::make_unique<Symbols>())
{
    Symbols& s = *symbols_;
    // The cast to void** hides each signature from the compiler. A name paired with the wrong
    // slot, or a parameter list in Symbols that differs from the library's, still builds and fails
    // only when called.
    loader_.bind({
        {"IP_NET_DVR_Init", reinterpret_cast<void**>(&s.init)},
        {"IP_NET_DVR_SetStatusEventCallBack", reinterpret_cast<void**>(&s.setStatusEventCallBack)},
        {"IP_NET_DVR_SetRealDataCallBack", reinterpret_cast<void**>(&s.setRealDataCallBack)},
        {"IP_NET_DVR_Login", reinterpret_cast<void**>(&s.login)},
        {"IP_NET_DVR_StopRealPlay", reinterpret_cast<void**>(&s.stopRealPlay)},
        {"IP_NET_DVR_RealPlayEx", reinterpret_cast<void**>(&s.realPlayEx)},
        {"IP_NET_DVR_Logout", reinterpret_cast<void**>(&s.logout)},
        {"IP_NET_DVR_LogoutAll", reinterpret_cast<void**>(&s.logoutAll)},
    });
}

// Defined here, where Symbols is complete, because unique_ptr needs the full type to delete it.
VideoNetSdkBinding::~VideoNetSdkBinding() = default;

qint32 VideoNetSdkBinding::IP_NET_DVR_Init()
{
    // __func__ supplies the method's own name for the log, so renaming a method changes the log
    // text but not the exported name in the table.
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->init();
}

qint32 VideoNetSdkBinding::IP_NET_DVR_SetStatusEventCallBack(StatusEventCallBackFn callback, void* context)
{
    if (!ready(loader_, __func__))
        return kFailed;
    // The context pointer is handed on untouched and nothing here keeps it alive; that is up to
    // the caller.
    return symbols_->setStatusEventCallBack(callback, context);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_SetRealDataCallBack(RealDataCallBackFn callback, void* context)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->setRealDataCallBack(callback, context);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_Login(const QString& address, qint32 port, const QString& userName,
                                            const QString& password, void* reserved)
{
    if (!ready(loader_, __func__))
        return kNoHandle;
    // The GBK byte arrays are temporaries that last until this statement ends, so the library sees
    // valid pointers only during the call.
    return symbols_->login(toGbk(address).constData(), port, toGbk(userName).constData(), toGbk(password).constData(),
                           reserved);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_StopRealPlay(qint32 playHandle)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->stopRealPlay(playHandle);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_RealPlayEx(qint32 loginHandle, const QString& address, const QString& userName,
                                                 const QString& password, RealDataCallBackFn callback,
                                                 TRealPlayParams* params, void* reserved)
{
    if (!ready(loader_, __func__))
        return kNoHandle;
    // As in login, the converted texts live only for this call. The callback, params and reserved
    // pointers are the caller's own and are not copied here.
    return symbols_->realPlayEx(loginHandle, toGbk(address).constData(), toGbk(userName).constData(),
                                toGbk(password).constData(), callback, params, reserved);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_Logout(qint32 loginHandle)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->logout(loginHandle);
}

qint32 VideoNetSdkBinding::IP_NET_DVR_LogoutAll()
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->logoutAll();
}

// Same scheme as the table of the login library: one slot for each exported name, null until it is
// bound.
struct VideoPlayerBinding::Symbols {
    qint32 (*inputVideoData)(qint32, const uchar*, qint32, quint32, quint32) = nullptr;
    qint32 (*openStream)(qint32, const uchar*, qint32, qint32, qint32) = nullptr;
    qint32 (*playByArea)(qint32, PanelHandle, qint32, qint32, qint32, qint32) = nullptr;
    qint32 (*catchPicByFileName)(qint32, const char*, qint32) = nullptr;
    qint32 (*stop)(qint32) = nullptr;
    qint32 (*releaseAll)() = nullptr;
};

VideoPlayerBinding::VideoPlayerBinding(const QString& libraryName, const QString& configuredPath)
    : loader_(libraryName, configuredPath), symbols_(std::make_unique<Symbols>())
{
    Symbols& s = *symbols_;
    // A new player call needs three matching changes: a slot in Symbols, a row here and a method
    // that checks ready() first.
    loader_.bind({
        {"IP_TPS_InputVideoData", reinterpret_cast<void**>(&s.inputVideoData)},
        {"IP_TPS_OpenStream", reinterpret_cast<void**>(&s.openStream)},
        {"IP_TPS_PlayByArea", reinterpret_cast<void**>(&s.playByArea)},
        {"IP_TPS_CatchPicByFileName", reinterpret_cast<void**>(&s.catchPicByFileName)},
        {"IP_TPS_Stop", reinterpret_cast<void**>(&s.stop)},
        {"IP_TPS_ReleaseAll", reinterpret_cast<void**>(&s.releaseAll)},
    });
}

// Kept out of the header for the same reason as the other binding's destructor: Symbols is
// incomplete there.
VideoPlayerBinding::~VideoPlayerBinding() = default;

qint32 VideoPlayerBinding::IP_TPS_InputVideoData(qint32 playHandle, const uchar* data, qint32 length, quint32 value1,
                                                 quint32 value2)
{
    if (!ready(loader_, __func__))
        return kFailed;
    // The data pointer and length go on as given, with no check for null or a negative length, so
    // the caller must pass a matching pair.
    return symbols_->inputVideoData(playHandle, data, length, value1, value2);
}

qint32 VideoPlayerBinding::IP_TPS_OpenStream(qint32 playHandle, const uchar* descriptor, qint32 descriptorSize,
                                             qint32 streamKind, qint32 mode)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->openStream(playHandle, descriptor, descriptorSize, streamKind, mode);
}

qint32 VideoPlayerBinding::IP_TPS_PlayByArea(qint32 playHandle, PanelHandle window, qint32 left, qint32 top,
                                             qint32 right, qint32 bottom)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->playByArea(playHandle, window, left, top, right, bottom);
}

qint32 VideoPlayerBinding::IP_TPS_CatchPicByFileName(qint32 playHandle, const QString& path, qint32 format)
{
    if (!ready(loader_, __func__))
        return kFailed;
    // A file name needs the file system's encoding, not GBK as in the login texts. The encoded
    // bytes are a temporary that ends with this call.
    return symbols_->catchPicByFileName(playHandle, QFile::encodeName(path).constData(), format);
}

qint32 VideoPlayerBinding::IP_TPS_Stop(qint32 playHandle)
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->stop(playHandle);
}

qint32 VideoPlayerBinding::IP_TPS_ReleaseAll()
{
    if (!ready(loader_, __func__))
        return kFailed;
    return symbols_->releaseAll();
}

} // namespace doruvura
