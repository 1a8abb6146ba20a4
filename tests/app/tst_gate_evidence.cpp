#include "GateRig.h"
#include "RtspTestServer.h"

#include "ledger/EvidenceCheck.h"
#include "ledger/EvidenceSeal.h"
#include "ledger/LedgerReader.h"

#include <QtTest>

using namespace doruvura;

// The ledger vouches for what the gate's cameras gave a vehicle: its pictures sealed in its
// record, its clips in evidence amendments that follow it.
class TestGateEvidence : public QObject {
    Q_OBJECT
private slots:
    void eachClipOfAPassageIsSealedInItsRecord();
};

namespace {
LedgerRecord recordOf(const QString& plate)
{
    LedgerFilter filter;
    filter.plate = plate;
    return LedgerReader(defaultLedgerPath()).query(filter).value(0);
}
} // namespace

void TestGateEvidence::eachClipOfAPassageIsSealedInItsRecord()
{
    RtspTestServer camera;
    QVERIFY(camera.start());
    GateRig rig;
    rig.startFilmingLaneA(camera.url());
    QTRY_COMPARE_WITH_TIMEOUT(recordOf(QStringLiteral("京A12345")).clipResults.size(), 1, 20000);
    rig.settle();

    const LedgerRecord filmed = recordOf(QStringLiteral("京A12345"));
    QCOMPARE(filmed.pictures.clips, QList<int>{1});
    QCOMPARE(filmed.pictures.snapshotChannels, QList<int>{1});
    const ClipResult clip = filmed.clipResults.first();
    QCOMPARE(clip.channel, 1);
    QVERIFY2(clip.failure.isEmpty(), qPrintable(clip.failure));
    QCOMPARE(clip.sha256, sha256OfFile(rig.root.path(clip.path)));
    QCOMPARE(clip.bytes, QFileInfo(rig.root.path(clip.path)).size());
    QCOMPARE(filmed.pictures.sceneSha256, sha256OfFile(rig.root.path(filmed.pictures.scene)));
    for (const EvidenceItem& item : EvidenceCheck(rig.root.dir.path()).check(filmed, true))
        QVERIFY2(item.state == EvidenceState::Intact,
                 qPrintable(item.role + item.path + evidenceStateCode(item.state)));

    // Lane B has no RTSP channel: no clip is asked for, none is missing.
    QVERIFY(recordOf(QStringLiteral("冀B67890")).pictures.clips.isEmpty());
    QVERIFY(LedgerReader(defaultLedgerPath()).verify().ok);
}

QTEST_MAIN(TestGateEvidence)
#include "tst_gate_evidence.moc"
