#include "devices/PlateCameraBinding.h"

#include "foundation/LogFiles.h"

namespace doruvura {

PlateCameraBinding::PlateCameraBinding(const QString& libraryName) : library_(libraryName)
{
    loaded_ = library_.load() && resolveAll();
    if (!loaded_) {
        if (errorText_.isEmpty())
            errorText_ = library_.errorString();
        symbols_ = {};
        library_.unload();
        WriteErrorLog(QStringLiteral("车牌相机库 %1 不可用, 相机调用全部失败: %2").arg(libraryName, errorText_));
    }
}

PlateCameraBinding::~PlateCameraBinding()
{
    if (loaded_)
        library_.unload();
}

bool PlateCameraBinding::resolveAll()
{
    const auto resolve = [this](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(library_.resolve(name));
        if (!pointer && errorText_.isEmpty())
            errorText_ = QStringLiteral("symbol %1 missing: %2").arg(QLatin1String(name), library_.errorString());
        return pointer != nullptr;
    };
    bool all = true;
    all &= resolve(symbols_.init, "ICE_IPCSDK_Init");
    all &= resolve(symbols_.openPreview, "ICE_IPCSDK_OpenPreview");
    all &= resolve(symbols_.getStatus, "ICE_IPCSDK_GetStatus");
    all &= resolve(symbols_.openGate, "ICE_IPCSDK_OpenGate");
    all &= resolve(symbols_.transSerialPort, "ICE_IPCSDK_TransSerialPort");
    all &= resolve(symbols_.broadcastGroup, "ICE_IPCSDK_BroadcastGroup");
    all &= resolve(symbols_.close, "ICE_IPCSDK_Close");
    all &= resolve(symbols_.fini, "ICE_IPCSDK_Fini");
    return all;
}

void PlateCameraBinding::ICE_IPCSDK_Init()
{
    if (loaded_)
        symbols_.init();
}

IceCameraHandle PlateCameraBinding::ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, PanelHandle panel,
                                                           IcePlateCallback callback, void* context)
{
    return loaded_ ? symbols_.openPreview(address, flag1, flag2, panel, callback, context) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_GetStatus(IceCameraHandle handle)
{
    return loaded_ ? symbols_.getStatus(handle) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_OpenGate(IceCameraHandle handle)
{
    return loaded_ ? symbols_.openGate(handle) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count)
{
    return loaded_ ? symbols_.transSerialPort(handle, bytes, count) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips)
{
    return loaded_ ? symbols_.broadcastGroup(handle, clips) : 0;
}

void PlateCameraBinding::ICE_IPCSDK_Close(IceCameraHandle handle)
{
    if (loaded_)
        symbols_.close(handle);
}

void PlateCameraBinding::ICE_IPCSDK_Fini()
{
    if (loaded_)
        symbols_.fini();
}

} // namespace doruvura
