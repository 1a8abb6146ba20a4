// HDCamera.ini as the video cameras' settings record reads it: any bytes as the file.
#include "FuzzSupport.h"

#include "devices/HDCamerasData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    doruvura::THDCamerasData record;
    record.IniPath = doruvura::hdCameraIniPath();
    fuzz::writeFile(record.IniPath, data, size);
    if (!doruvura::LoadHDCameraIni(record))
        std::abort(); // the file exists and is readable
    for (int channel = 1; channel <= doruvura::kHDCameraChannels; ++channel) {
        if (record.address(channel).size() > doruvura::kHDCameraAddressLength)
            std::abort();
    }
    return 0;
}
