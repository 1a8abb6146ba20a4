// Stand-in for the plate cameras' library, written from the console's call sites: it answers as
// a camera at any address would and records every call with its arguments. Built once with
// every function and once without ICE_IPCSDK_Close (STANDIN_WITHOUT_CLOSE).
#include "StandInJournal.h"

#include <cstdint>

namespace {
constexpr uintptr_t kHandle = 0x1234;
}

extern "C" {
void ICE_IPCSDK_Init()
{
    standin::record("ICE_IPCSDK_Init()");
}

uintptr_t ICE_IPCSDK_OpenPreview(const char* address, int flag1, int flag2, uintptr_t panel, void* callback,
                                 void* context)
{
    standin::record("ICE_IPCSDK_OpenPreview(%s,%d,%d,%#lx,%s,%p)", address, flag1, flag2,
                    static_cast<unsigned long>(panel), callback ? "callback" : "none", context);
    return kHandle;
}

int ICE_IPCSDK_GetStatus(uintptr_t handle)
{
    standin::record("ICE_IPCSDK_GetStatus(%#lx)", static_cast<unsigned long>(handle));
    return handle == kHandle ? 1 : 0;
}

int ICE_IPCSDK_OpenGate(uintptr_t handle)
{
    standin::record("ICE_IPCSDK_OpenGate(%#lx)", static_cast<unsigned long>(handle));
    return 1;
}

int ICE_IPCSDK_TransSerialPort(uintptr_t handle, const char* bytes, int count)
{
    standin::record("ICE_IPCSDK_TransSerialPort(%#lx,%s,%d)", static_cast<unsigned long>(handle),
                    standin::hex(bytes, count).c_str(), count);
    return 1;
}

int ICE_IPCSDK_BroadcastGroup(uintptr_t handle, const char* clips)
{
    standin::record("ICE_IPCSDK_BroadcastGroup(%#lx,%s)", static_cast<unsigned long>(handle), clips);
    return 1;
}

#ifndef STANDIN_WITHOUT_CLOSE
void ICE_IPCSDK_Close(uintptr_t handle)
{
    standin::record("ICE_IPCSDK_Close(%#lx)", static_cast<unsigned long>(handle));
}
#endif

void ICE_IPCSDK_Fini()
{
    standin::record("ICE_IPCSDK_Fini()");
}
}

STANDIN_JOURNAL_EXPORTS
