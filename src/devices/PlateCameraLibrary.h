#pragma once

#include "devices/PanelHandle.h"

#include <QtGlobal>

namespace doruvura {

// Handle of one open plate-camera connection as the library returns it; 0 = none.
using IceCameraHandle = quintptr;

// The plate callback the library calls on its own thread for every recognition: (1) the context
// given to the open call, (2) camera address, (3) plate, (4) plate colour (texts NUL-terminated,
// GBK), (5) scene picture bytes, (6) its length, (7) close-up bytes, (8) its length; (9) to (21)
// are not used by the console.
using IcePlateCallback = void (*)(void* context, const char* cameraAddress, const char* plate, const char* colour,
                                  const char* picture, int pictureLength, const char* closeUp, int closeUpLength, int,
                                  int, int, int, int, int, int, int, int, int, int, int, int);

// The plate cameras' library, exactly the calls the console makes. Two implementations: the
// run-time binding of the vendor library (PlateCameraBinding) and the simulator
// (sim::SimPlateCameraLibrary).
class IPlateCameraLibrary {
public:
    virtual ~IPlateCameraLibrary() = default;

    virtual void ICE_IPCSDK_Init() = 0;
    // flag1 and flag2 are always 1. Non-zero result = the handle of the new connection.
    virtual IceCameraHandle ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, PanelHandle panel,
                                                   IcePlateCallback callback, void* context) = 0;
    // Non-zero = the camera is online.
    virtual int ICE_IPCSDK_GetStatus(IceCameraHandle handle) = 0;
    // Pulses the barrier output; the console does not examine the result.
    virtual int ICE_IPCSDK_OpenGate(IceCameraHandle handle) = 0;
    // Sends the bytes out of the camera's serial port; 1 = success.
    virtual int ICE_IPCSDK_TransSerialPort(IceCameraHandle handle, const char* bytes, int count) = 0;
    // Plays the stored clips of a comma-separated index list in order; 1 = success.
    virtual int ICE_IPCSDK_BroadcastGroup(IceCameraHandle handle, const char* clips) = 0;
    // Ends the connection; no callback for it comes after this returns.
    virtual void ICE_IPCSDK_Close(IceCameraHandle handle) = 0;
    virtual void ICE_IPCSDK_Fini() = 0;
};

} // namespace doruvura
