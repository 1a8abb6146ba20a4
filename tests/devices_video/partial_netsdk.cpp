// Stands for a login library of another version that lacks most of the calls the console makes.
#include <cstdint>

extern "C" {
int32_t IP_NET_DVR_Init()
{
    return 0;
}
int32_t IP_NET_DVR_Login(const char*, int32_t, const char*, const char*, void*)
{
    return 1;
}
}
