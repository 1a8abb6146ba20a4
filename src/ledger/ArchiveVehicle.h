#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace doruvura {

// One vehicle of the site's vehicle archive (车辆档案), as the ledger keeps it. Pictures are paths
// relative to the program folder, under archive/.
struct ArchiveVehicle {
    QString plate; // the key: trimmed, upper case
    QString plateColour;
    QString vin;
    QString engineNumber;
    QString registrationDate; // yyyy-MM-dd
    QString emissionStage;    // 国0 … 国6, 电动, 无
    QString fuel;
    QString vehicleType;
    QString fleet;             // fleet or owner
    QString goods;             // goods usually carried
    QString listPicture;       // 随车清单
    QString licencePicture;    // 行驶证
    QStringList otherPictures; // at most two more
    QString amount;            // amount usually carried

    QJsonObject toJson() const;
    static ArchiveVehicle fromJson(const QJsonObject& object);
    bool operator==(const ArchiveVehicle&) const = default;
};

// The archive's key of a plate as typed or recognised.
QString archiveKey(const QString& plate);

// What is wrong with a VIN, in the operator's words ("VIN 长度不是 17"); empty when it is sound.
// Checked: 17 characters, only digits and the letters the standard allows (no I, O, Q), and the
// check digit in the ninth place (ISO 3779 / GB 16735 weights) wherever that place holds a digit
// or X — a VIN whose ninth place is another letter comes from a maker that does not use one.
QString vinProblem(const QString& vin);

// Everything wrong with a vehicle before it may enter the archive; empty when nothing is.
QStringList archiveProblems(const ArchiveVehicle& vehicle);

// The emission stages the archive accepts.
const QStringList& emissionStages();

} // namespace doruvura
