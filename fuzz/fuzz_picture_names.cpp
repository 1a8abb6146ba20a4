// Camera addresses and plates become folder and file names of the pictures: whatever the text,
// the picture must land in its own folder under the program folder, never elsewhere.
#include "FuzzSupport.h"

#include "devices/PlateCamera.h"
#include "devices/PlatePictures.h"
#include "foundation/SafeFileName.h"
#include "foundation/TextCodec.h"
#include "foundation/Utilities.h"

#include <QDir>
#include <QFileInfo>

namespace {
// A library that has no camera: the driver is only needed for its position.
class NoCameraLibrary final : public doruvura::IPlateCameraLibrary {
public:
    void ICE_IPCSDK_Init() override {}
    doruvura::IceCameraHandle ICE_IPCSDK_OpenPreview(const char*, int, int, doruvura::PanelHandle,
                                                     doruvura::IcePlateCallback, void*) override
    {
        return 0;
    }
    int ICE_IPCSDK_GetStatus(doruvura::IceCameraHandle) override { return 0; }
    int ICE_IPCSDK_OpenGate(doruvura::IceCameraHandle) override { return 0; }
    int ICE_IPCSDK_TransSerialPort(doruvura::IceCameraHandle, const char*, int) override { return 0; }
    int ICE_IPCSDK_BroadcastGroup(doruvura::IceCameraHandle, const char*) override { return 0; }
    void ICE_IPCSDK_Close(doruvura::IceCameraHandle) override {}
    void ICE_IPCSDK_Fini() override {}
};

void checkName(const QString& name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")) ||
        name == QLatin1String("."))
        std::abort();
}

// The written picture lies in the expected folder (a real folder of the program folder, no link
// or parent step on the way); removed again so that the runs do not fill the disk.
void checkWritten(const QString& relative, const QString& expectedFolder)
{
    if (relative.isEmpty())
        return; // not written (a name the file system refuses): nothing escaped either
    const QFileInfo written(doruvura::programPath(relative));
    const QString folder = QFileInfo(doruvura::programPath(expectedFolder)).canonicalFilePath();
    if (folder.isEmpty() || written.canonicalPath() != folder)
        std::abort();
    QFile::remove(written.absoluteFilePath());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUpProgramFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NoCameraLibrary library;
    static doruvura::TCarnoCamera driver(library, nullptr, 2);
    fuzz::InputReader input(data, size);
    driver.Stamp(input.byte() % 14, doruvura::UnixMillisNow());
    const bool gbk = input.byte() & 1;
    const auto decode = [gbk](const QByteArray& bytes) {
        return gbk ? doruvura::fromGbk(bytes) : QString::fromUtf8(bytes);
    };
    const QString address = decode(input.text());
    const QString plate = decode(input.rest());
    checkName(doruvura::SafeFileName(address));
    checkName(doruvura::SafeFileName(plate));

    const doruvura::PictureNaming naming{QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9)), QStringLiteral("42"),
                                         QStringLiteral("0123456789abcdef0123456789abcdef")};
    static constexpr char kPicture[] = "\xFF\xD8\xFF\xD9";
    checkWritten(doruvura::SaveScenePicture(driver, kPicture, 4, plate, naming), QStringLiteral("image/2026-03/07"));
    const QString closeUp = doruvura::SaveCloseUpToLog(kPicture, 4, address, driver.InstanceStamp(), plate, naming);
    checkWritten(closeUp, QStringLiteral("Log/") + doruvura::SafeFileName(address) + QStringLiteral("/2026/03/07"));
    return 0;
}
