#pragma once

#include "devices/PlateCameraLibrary.h"
#include "devices/VendorLibrary.h"

#include <QString>

namespace doruvura {

// The vendor's plate-camera library loaded at run time (see VendorLibrary for where it is looked
// for). All eight symbols are resolved or none: when the library or a symbol is missing, every
// call fails cleanly (open 0, status 0, results 0) and the failure is logged once, with the
// reason kept.
class PlateCameraBinding final : public IPlateCameraLibrary {
public:
    static constexpr auto kDefaultLibraryName = "ice_ipcsdk";

    explicit PlateCameraBinding(const QString& libraryName = QString::fromLatin1(kDefaultLibraryName),
                                const QString& configuredPath = {});
    ~PlateCameraBinding() override;

    bool isLoaded() const { return library_.isLoaded(); }
    const QString& errorText() const { return library_.errorText(); }
    const QString& libraryName() const { return library_.name(); }

    void ICE_IPCSDK_Init() override;
    IceCameraHandle ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, PanelHandle panel,
                                           IcePlateCallback callback, void* context) override;
    int ICE_IPCSDK_GetStatus(IceCameraHandle handle) override;
    int ICE_IPCSDK_OpenGate(IceCameraHandle handle) override;
    int ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count) override;
    int ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips) override;
    void ICE_IPCSDK_Close(IceCameraHandle handle) override;
    void ICE_IPCSDK_Fini() override;

private:
    struct Symbols {
        void (*init)() = nullptr;
        IceCameraHandle (*openPreview)(const char*, int, int, PanelHandle, IcePlateCallback, void*) = nullptr;
        int (*getStatus)(IceCameraHandle) = nullptr;
        int (*openGate)(IceCameraHandle) = nullptr;
        int (*transSerialPort)(IceCameraHandle, const char*, int) = nullptr;
        int (*broadcastGroup)(IceCameraHandle, const char*) = nullptr;
        void (*close)(IceCameraHandle) = nullptr;
        void (*fini)() = nullptr;
    };

    VendorLibrary library_;
    Symbols symbols_;
};

} // namespace doruvura
