// The plate camera library's callback with any arguments the library could hand it: texts of any
// length and bytes, pictures of any length (also none, or a negative length), the recognition
// then taken on the receiving side and turned into the console's plate number.
#include "FuzzSupport.h"

#include "devices/PlateCamera.h"
#include "devices/PlateVoiceClips.h"
#include "foundation/PlateText.h"
#include "foundation/Utilities.h"

#include <cstring>
#include <memory>

namespace {
// The connection the callback answers through: it checks what the driver sends to the camera.
class AnnouncementCheckingLibrary final : public doruvura::IPlateCameraLibrary {
public:
    void ICE_IPCSDK_Init() override {}
    doruvura::IceCameraHandle ICE_IPCSDK_OpenPreview(const char*, int, int, doruvura::PanelHandle,
                                                     doruvura::IcePlateCallback, void*) override
    {
        return 1;
    }
    int ICE_IPCSDK_GetStatus(doruvura::IceCameraHandle) override { return 1; }
    int ICE_IPCSDK_OpenGate(doruvura::IceCameraHandle) override { return 1; }
    int ICE_IPCSDK_TransSerialPort(doruvura::IceCameraHandle, const char* bytes, int count) override
    {
        if (count < 0 || count >= doruvura::PlateAnnouncement::kSerialCapacity)
            std::abort();
        volatile char last = count > 0 ? bytes[count - 1] : 0; // the whole text must be readable
        (void)last;
        return 1;
    }
    int ICE_IPCSDK_BroadcastGroup(doruvura::IceCameraHandle, const char* clips) override
    {
        if (strnlen(clips, doruvura::PlateAnnouncement::kClipsCapacity) == doruvura::PlateAnnouncement::kClipsCapacity)
            std::abort();
        return 1;
    }
    void ICE_IPCSDK_Close(doruvura::IceCameraHandle) override {}
    void ICE_IPCSDK_Fini() override {}
};

// A picture argument: the bytes the library hands over with a length that is theirs, one that is
// negative, no bytes at all with a length, or a picture around the largest one kept.
struct PictureArgument {
    QByteArray bytes;
    const char* pointer = nullptr;
    int length = 0;

    explicit PictureArgument(fuzz::InputReader& input)
    {
        static const QByteArray large(doruvura::kPictureCapacity + 128, '\x5A');
        const uint8_t form = input.byte() % 4;
        if (form == 3) {
            bytes = large.left(doruvura::kPictureCapacity - 128 + input.byte());
            pointer = large.constData();
            length = static_cast<int>(bytes.size());
            return;
        }
        bytes = input.text();
        if (form == 0) {
            pointer = bytes.constData();
            length = static_cast<int>(bytes.size());
        } else if (form == 1) {
            pointer = bytes.constData();
            length = -static_cast<int>(bytes.size()) - 1;
        } else {
            length = static_cast<int>(bytes.size()) * 4096;
        }
    }
    // What the recognition must hold of it: the picture when it is there and fits, else nothing.
    QByteArray kept() const
    {
        return pointer && length > 0 && length <= doruvura::kPictureCapacity ? bytes : QByteArray();
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AnnouncementCheckingLibrary library;
    static const auto driver = [] {
        auto made = std::make_unique<doruvura::TCarnoCamera>(library, nullptr, 2);
        made->Stamp(1, doruvura::UnixMillisNow());
        made->Open(QStringLiteral("camera"), 0);
        return made;
    }();
    static const auto taken = std::make_unique_for_overwrite<doruvura::TPlateResult>();

    fuzz::InputReader input(data, size);
    static constexpr int kPositions[] = {1, 2, 3, 11, 12, 13};
    driver->Stamp(kPositions[input.byte() % std::size(kPositions)], doruvura::UnixMillisNow());
    const QByteArray address = input.text();
    const QByteArray plate = input.text();
    const QByteArray colour = input.text();
    const PictureArgument picture(input);
    const PictureArgument closeUp(input);
    doruvura::TCarnoCamera::PlateCallback(driver.get(), address.constData(), plate.constData(), colour.constData(),
                                          picture.pointer, picture.length, closeUp.pointer, closeUp.length, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0);

    if (!driver->TakeResult(*taken))
        std::abort(); // one recognition in, one out
    if (taken->picture() != picture.kept() || taken->closeUp() != closeUp.kept())
        std::abort();
    doruvura::NormalisePlate(taken->plateNumber(), taken->plateColor());
    taken->cameraIp();
    return 0;
}
