/*
 * Forwards the plate-camera calls to function pointers looked up by name in the vendor library at
 * run time. The constructor gives VendorLibrary the table of names and pointer slots once;
 * afterwards each call method tests isLoaded() before it goes through its pointer. Without the
 * library the void calls do nothing and the others return 0.
 */
#include "devices/PlateCameraBinding.h"

namespace doruvura {

PlateCameraBinding::PlateCameraBinding(const QString& libraryName, const QString& configuredPath)
    : library_(libraryName, configuredPath)
{
    // Bound in the body because symbols_ is declared after library_: its null defaults must be in
    // place before the addresses are written. The cast hides each signature from the compiler, so
    // a name paired with the wrong slot would go unnoticed until the call.
    library_.bind({
        {"ICE_IPCSDK_Init", reinterpret_cast<void**>(&symbols_.init)},
        {"ICE_IPCSDK_OpenPreview", reinterpret_cast<void**>(&symbols_.openPreview)},
        {"ICE_IPCSDK_GetStatus", reinterpret_cast<void**>(&symbols_.getStatus)},
        {"ICE_IPCSDK_OpenGate", reinterpret_cast<void**>(&symbols_.openGate)},
        {"ICE_IPCSDK_TransSerialPort", reinterpret_cast<void**>(&symbols_.transSerialPort)},
        {"ICE_IPCSDK_BroadcastGroup", reinterpret_cast<void**>(&symbols_.broadcastGroup)},
        {"ICE_IPCSDK_Close", reinterpret_cast<void**>(&symbols_.close)},
        {"ICE_IPCSDK_Fini", reinterpret_cast<void**>(&symbols_.fini)},
    });
}

PlateCameraBinding::~PlateCameraBinding() = default;

void PlateCameraBinding::ICE_IPCSDK_Init()
{
    if (isLoaded())
        symbols_.init();
}

IceCameraHandle PlateCameraBinding::ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, PanelHandle panel,
                                                           IcePlateCallback callback, void* context)
{
    // 0 also stands for no connection, so a caller needs no separate test for a missing library.
    return isLoaded() ? symbols_.openPreview(address, flag1, flag2, panel, callback, context) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_GetStatus(IceCameraHandle handle)
{
    return isLoaded() ? symbols_.getStatus(handle) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_OpenGate(IceCameraHandle handle)
{
    return isLoaded() ? symbols_.openGate(handle) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count)
{
    return isLoaded() ? symbols_.transSerialPort(handle, bytes, count) : 0;
}

int PlateCameraBinding::ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips)
{
    return isLoaded() ? symbols_.broadcastGroup(handle, clips) : 0;
}

void PlateCameraBinding::ICE_IPCSDK_Close(IceCameraHandle handle)
{
    if (isLoaded())
        symbols_.close(handle);
}

void PlateCameraBinding::ICE_IPCSDK_Fini()
{
    if (isLoaded())
        symbols_.fini();
}

} // namespace doruvura
