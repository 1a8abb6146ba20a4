#pragma once

#include "ledger/VehicleArchive.h"

#include <QTest>

namespace doruvura {

// Two changes of the vehicle archive around what `between` writes to the ledger: a truck archived
// before (an archive change ahead of the chain's first record) and edited after (the newest entry).
template <typename Between> void archiveChangesAround(const QString& ledgerPath, Between between)
{
    VehicleArchive archive;
    QVERIFY(archive.open(ledgerPath).ok());
    const ArchiveActor actor{QStringLiteral("GATE-0815"), QStringLiteral("张三")};
    ArchiveVehicle truck;
    truck.plate = QStringLiteral("冀B00000");
    truck.vin = QStringLiteral("LFV2A21K8A3000001");
    QVERIFY(archive.add(truck, actor).ok);
    between();
    truck.fleet = QStringLiteral("顺达车队");
    QVERIFY(archive.edit(truck, actor).ok);
}

} // namespace doruvura
