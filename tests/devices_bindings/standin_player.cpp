// Stand-in for the video cameras' decoding, display and capture library, written from the
// console's call sites: every call is recorded with its arguments and answered with 0. Built once
// with every function and once without IP_TPS_ReleaseAll (STANDIN_WITHOUT_RELEASE_ALL).
#include "StandInJournal.h"

#include <cstdint>

extern "C" {
int32_t IP_TPS_InputVideoData(int32_t playHandle, const unsigned char* data, int32_t length, uint32_t value1,
                              uint32_t value2)
{
    standin::record("IP_TPS_InputVideoData(%d,%s,%d,%u,%u)", playHandle, standin::hex(data, length).c_str(), length,
                    value1, value2);
    return 0;
}

int32_t IP_TPS_OpenStream(int32_t playHandle, const unsigned char* descriptor, int32_t size, int32_t kind, int32_t mode)
{
    standin::record("IP_TPS_OpenStream(%d,%s,%d,%d,%d)", playHandle, standin::hex(descriptor, 4).c_str(), size, kind,
                    mode);
    return 0;
}

int32_t IP_TPS_PlayByArea(int32_t playHandle, uintptr_t window, int32_t left, int32_t top, int32_t right,
                          int32_t bottom)
{
    standin::record("IP_TPS_PlayByArea(%d,%#lx,%d,%d,%d,%d)", playHandle, static_cast<unsigned long>(window), left, top,
                    right, bottom);
    return 0;
}

int32_t IP_TPS_CatchPicByFileName(int32_t playHandle, const char* path, int32_t format)
{
    standin::record("IP_TPS_CatchPicByFileName(%d,%s,%d)", playHandle, path, format);
    return 0;
}

int32_t IP_TPS_Stop(int32_t playHandle)
{
    standin::record("IP_TPS_Stop(%d)", playHandle);
    return 0;
}

#ifndef STANDIN_WITHOUT_RELEASE_ALL
int32_t IP_TPS_ReleaseAll()
{
    standin::record("IP_TPS_ReleaseAll()");
    return 0;
}
#endif
}

STANDIN_JOURNAL_EXPORTS
