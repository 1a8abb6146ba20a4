// Stand-in for the video cameras' login-and-stream library, written from the console's call
// sites: every call is recorded with its arguments and answered with a fixed handle or 0. Built
// once with every function and once without IP_NET_DVR_LogoutAll (STANDIN_WITHOUT_LOGOUT_ALL).
#include "StandInJournal.h"

#include <cstdint>

namespace {
// The stream start parameters as the console hands them over: four 32-bit integers.
struct RealPlayParams {
    int32_t streamPort;
    int32_t isTcp;
    int32_t streamChoice;
    int32_t reserved;
};
} // namespace

extern "C" {
int32_t IP_NET_DVR_Init()
{
    standin::record("IP_NET_DVR_Init()");
    return 0;
}

int32_t IP_NET_DVR_SetStatusEventCallBack(void* callback, void* context)
{
    standin::record("IP_NET_DVR_SetStatusEventCallBack(%s,%p)", callback ? "callback" : "none", context);
    return 0;
}

int32_t IP_NET_DVR_SetRealDataCallBack(void* callback, void* context)
{
    standin::record("IP_NET_DVR_SetRealDataCallBack(%p,%p)", callback, context);
    return 0;
}

int32_t IP_NET_DVR_Login(const char* address, int32_t port, const char* userName, const char* password, void* reserved)
{
    standin::record("IP_NET_DVR_Login(%s,%d,%s,%s,%p)", address, port, userName, password, reserved);
    return 77;
}

int32_t IP_NET_DVR_StopRealPlay(int32_t playHandle)
{
    standin::record("IP_NET_DVR_StopRealPlay(%d)", playHandle);
    return 0;
}

int32_t IP_NET_DVR_RealPlayEx(int32_t loginHandle, const char* address, const char* userName, const char* password,
                              void* callback, const RealPlayParams* params, void* reserved)
{
    standin::record("IP_NET_DVR_RealPlayEx(%d,%s,%s,%s,%s,{%d,%d,%d,%d},%p)", loginHandle, address, userName, password,
                    callback ? "callback" : "none", params->streamPort, params->isTcp, params->streamChoice,
                    params->reserved, reserved);
    return 88;
}

int32_t IP_NET_DVR_Logout(int32_t loginHandle)
{
    standin::record("IP_NET_DVR_Logout(%d)", loginHandle);
    return 0;
}

#ifndef STANDIN_WITHOUT_LOGOUT_ALL
int32_t IP_NET_DVR_LogoutAll()
{
    standin::record("IP_NET_DVR_LogoutAll()");
    return 0;
}
#endif
}

STANDIN_JOURNAL_EXPORTS
