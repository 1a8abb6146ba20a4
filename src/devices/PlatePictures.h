#pragma once

#include <QDateTime>
#include <QString>

namespace doruvura {

class TCarnoCamera;

// The time, random number and GUID that go into a picture's name; tests fix them.
struct PictureNaming {
    QDateTime at;
    QString randomDigits; // RandomDigits(2)
    QString guidHex;      // NewGuidHex()

    static PictureNaming now();
};

// A plate close-up under Log/<address>/yyyy/MM/dd/ named "<yyyyMMddHHmmss>_<plate>_plate<random>.jpg";
// when that name is taken, "<time>_<plate>_<stamp>_<i>_plate.jpg" for i = 0..9, the first free
// one, the last overwritten after ten. Address and plate are made path-safe. Returns the path
// relative to the program folder, empty when nothing was written.
QString SaveCloseUpToLog(const char* bytes, int length, const QString& cameraAddress, const QString& stamp,
                         const QString& plate, const PictureNaming& naming = PictureNaming::now());

// A scene picture under image/yyyy-MM/dd/ named "<yyyyMMddHHmmss><code><plate>-<GUID hex>.jpg",
// the code of the driver's position ("-0101-" ...). Returns the path relative to the program
// folder, empty when nothing was written.
QString SaveScenePicture(const TCarnoCamera& driver, const char* bytes, int length, const QString& plate,
                         const PictureNaming& naming = PictureNaming::now());

// "-0101-" (1), "-0102-" (11), "-0103-" (2), "-0104-" (12), "-0105-" (3), "-0106-" (13); empty else.
QString ScenePictureCode(int position);

} // namespace doruvura
