/*
 * Films one passage from a local RTSP test server and checks that exactly one .mkv clip with the
 * plate in its name is stored.
 */
#include "GateRig.h"
#include "RtspTestServer.h"

#include <QtTest>

using namespace doruvura;

// The console's plate handling starts the clips of a passage on its lane's RTSP channels.
class TestGateClips : public QObject {
    Q_OBJECT
private slots:
    void eachPassageIsFilmedByItsLanesRtspChannels();
};

void TestGateClips::eachPassageIsFilmedByItsLanesRtspChannels()
{
    RtspTestServer camera;
    QVERIFY(camera.start());
    GateRig rig;
    rig.startFilmingLaneA(camera.url());
    // Opens the log afresh on each call, so the wait below sees new lines.
    const auto videoLog = [] {
        QFile file(logs().videoCameraLogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(videoLog().contains(QStringLiteral("录像：1-video/")), qPrintable(videoLog()), 20000);
    rig.settle();
    QStringList clips;
    QDirIterator files(rig.root.path("video"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        clips << files.next();
    // Must come before the next check: a mismatch leaves the test, so clips[0] is not read from an
    // empty list.
    QCOMPARE(clips.size(), 1);
    QVERIFY2(clips[0].contains(QStringLiteral("-0201-京A12345-")) && clips[0].endsWith(QStringLiteral(".mkv")),
             qPrintable(clips[0]));
}

QTEST_MAIN(TestGateClips)
#include "tst_gate_clips.moc"
