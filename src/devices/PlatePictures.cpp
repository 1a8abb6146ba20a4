/*
 * Names the pictures of a recognition and writes them below the program folder. Both save
 * functions take the folder and the time part from one PictureNaming and leave the writing to
 * writePicture, which creates the folder and logs a failure to create it or to write the file.
 */
#include "devices/PlatePictures.h"

#include "devices/PlateCamera.h"
#include "foundation/LogFiles.h"
#include "foundation/ProgramFolder.h"
#include "foundation/SafeFileName.h"
#include "foundation/Utilities.h"
#include "foundation/WholeFile.h"

#include <QFileInfo>

namespace doruvura {
namespace {
constexpr int kCloseUpRetries = 10;

// Writes the picture whole (a complete file or none) at a path relative to the program folder.
bool writePicture(const QString& folder, const QString& name, const char* bytes, int length)
{
    // A missing or empty picture is refused before a folder is created, and without a log entry.
    if (!bytes || length <= 0)
        return false;
    if (!ensureFolder(programPath(folder))) {
        WriteErrorLog(QStringLiteral("图片文件夹无法创建: %1").arg(programPath(folder)));
        return false;
    }
    const QString path = programPath(folder + QLatin1Char('/') + name);
    QString error;
    const bool written = WriteWholeFile(path, QByteArrayView(bytes, length), &error);
    if (!written)
        WriteErrorLog(QStringLiteral("图片无法保存: %1 %2").arg(path, error));
    return written;
}
} // namespace

PictureNaming PictureNaming::now()
{
    // One instant serves both folder and file name, so a picture saved around midnight does not
    // get one day's folder and the next day's name.
    return {QDateTime::currentDateTime(), RandomDigits(2), NewGuidHex()};
}

QString ScenePictureCode(int position)
{
    switch (position) {
    case 1:
        return QStringLiteral("-0101-");
    case 11:
        return QStringLiteral("-0102-");
    case 2:
        return QStringLiteral("-0103-");
    case 12:
        return QStringLiteral("-0104-");
    case 3:
        return QStringLiteral("-0105-");
    case 13:
        return QStringLiteral("-0106-");
    default:
        // Without a code the scene picture is still saved; its name then runs from the time
        // straight into the plate.
        return {};
    }
}

QString SaveCloseUpToLog(const char* bytes, int length, const QString& cameraAddress, const QString& stamp,
                         const QString& plate, const PictureNaming& naming)
{
    const QString folder =
        QStringLiteral("Log/%1/%2").arg(SafeFileName(cameraAddress), naming.at.toString(QStringLiteral("yyyy/MM/dd")));
    const QString time = naming.at.toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString safePlate = SafeFileName(plate);
    QString name = QStringLiteral("%1_%2_plate%3.jpg").arg(time, safePlate, naming.randomDigits);
    // Each round tests the current name and, if it is taken, makes the next: the plain name leads
    // to i = 0, that one to i = 1. Round 9 makes the name with i = 9 and the loop ends without
    // testing it, so that file may be overwritten.
    for (int i = 0; i < kCloseUpRetries && QFileInfo::exists(programPath(folder + QLatin1Char('/') + name)); ++i)
        name = QStringLiteral("%1_%2_%3_%4_plate.jpg").arg(time, safePlate, stamp).arg(i);
    return writePicture(folder, name, bytes, length) ? folder + QLatin1Char('/') + name : QString();
}

QString SaveScenePicture(const TCarnoCamera& driver, const char* bytes, int length, const QString& plate,
                         const PictureNaming& naming)
{
    const QString folder = QStringLiteral("image/") + naming.at.toString(QStringLiteral("yyyy-MM/dd"));
    // The GUID keeps names within the same second apart, so no free name is searched for here.
    const QString name = naming.at.toString(QStringLiteral("yyyyMMddHHmmss")) + ScenePictureCode(driver.Position()) +
                         SafeFileName(plate) + QLatin1Char('-') + naming.guidHex + QStringLiteral(".jpg");
    return writePicture(folder, name, bytes, length) ? folder + QLatin1Char('/') + name : QString();
}

} // namespace doruvura
