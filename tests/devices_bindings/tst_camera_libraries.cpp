// The camera libraries as an installer leaves them: stand-ins built from the console's call
// sites are copied into the program's folders, loaded through the real bindings and asked what
// each call received.
#include "TestRoot.h"

#include "devices/PlateCamera.h"
#include "devices/PlateCameraBinding.h"
#include "devices/VideoLibraryBinding.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>

using namespace doruvura;

namespace {
// Copies a built stand-in to `to` (folders made as needed).
void install(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    QVERIFY2(QFile::copy(from, to), qPrintable(to));
}

// The calls a loaded stand-in received, one a line, and a fresh start.
QStringList takeJournal(const QString& loadedFile)
{
    QLibrary library(loadedFile);
    auto journal = reinterpret_cast<int (*)(char*, int)>(library.resolve("standin_journal"));
    auto reset = reinterpret_cast<void (*)()>(library.resolve("standin_reset"));
    if (!journal || !reset)
        return {QStringLiteral("no stand-in journal in %1").arg(loadedFile)};
    QByteArray text(1 << 16, '\0');
    text.truncate(journal(text.data(), int(text.size())));
    reset();
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A pointer as the stand-ins write it (the C library's %p).
QString pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return QString::fromLatin1(text);
}

int errorLogLines(const TestRoot& root)
{
    return int(root.read(QDir(root.path("")).relativeFilePath(logs().namedLogPath("ErrorLog"))).count("\r\n"));
}
} // namespace

class TestCameraLibraries : public QObject {
    Q_OBJECT
private slots:
    void plateDriverCallsReachTheLibraryAsMade();
    void videoCallsReachTheLibrariesAsMade();
    void libraryIsLookedForWhereTheInstallerPutsIt_data();
    void libraryIsLookedForWhereTheInstallerPutsIt();
    void libraryWithoutOneFunctionIsNotUsed_data();
    void libraryWithoutOneFunctionIsNotUsed();
};

void TestCameraLibraries::plateDriverCallsReachTheLibraryAsMade()
{
    TestRoot root;
    const QString file = root.path("lib/libice_ipcsdk.so");
    install(QStringLiteral(STANDIN_ICE), file);
    PlateCameraBinding binding;
    QVERIFY2(binding.isLoaded(), qPrintable(binding.errorText()));
    takeJournal(file);

    auto cameras = CreatePlateCameras(binding, nullptr);
    TCarnoCamera& camera = cameras->PlateCamARight();
    QVERIFY(camera.Open(QStringLiteral(" 192.168.1.12 "), 0x5150));
    QVERIFY(camera.IsOnline());
    QVERIFY(camera.OpenGate());
    QVERIFY(camera.SendScreenFrame(QStringLiteral("AB"), 0x30, 1));
    QVERIFY(camera.BroadcastClips(QStringLiteral("115,76,33")));
    QVERIFY(camera.Close());
    FreePlateCameras(cameras);

    const QStringList expected{
        QStringLiteral("ICE_IPCSDK_Init()"),
        QStringLiteral("ICE_IPCSDK_OpenPreview(192.168.1.12,1,1,0x5150,callback,%1)").arg(pointerText(&camera)),
        QStringLiteral("ICE_IPCSDK_GetStatus(0x1234)"),
        QStringLiteral("ICE_IPCSDK_OpenGate(0x1234)"),
        QStringLiteral("ICE_IPCSDK_TransSerialPort(0x1234,0064FFFF3003014142B7CA,11)"),
        QStringLiteral("ICE_IPCSDK_BroadcastGroup(0x1234,115,76,33)"),
        QStringLiteral("ICE_IPCSDK_Close(0x1234)"),
        QStringLiteral("ICE_IPCSDK_Fini()"),
    };
    QCOMPARE(takeJournal(file), expected);
}

void TestCameraLibraries::videoCallsReachTheLibrariesAsMade()
{
    TestRoot root;
    const QString netFile = root.path("lib/libNetSDKDLL.so");
    const QString playerFile = root.path("lib/libDllPlayer.so");
    install(QStringLiteral(STANDIN_NETSDK), netFile);
    install(QStringLiteral(STANDIN_PLAYER), playerFile);
    VideoNetSdkBinding net;
    VideoPlayerBinding player;
    QVERIFY2(net.isLoaded(), qPrintable(net.errorText()));
    QVERIFY2(player.isLoaded(), qPrintable(player.errorText()));
    takeJournal(netFile);
    takeJournal(playerFile);

    int context = 0;
    TRealPlayParams params{7554, 1, 2, 0};
    const auto status = [](qint32, qint32, void*, void*) {};
    const auto data = [](qint32, qint32, const uchar*, qint32, const quint32*) {};
    QCOMPARE(net.IP_NET_DVR_Init(), 0);
    QCOMPARE(net.IP_NET_DVR_SetStatusEventCallBack(status, &context), 0);
    QCOMPARE(net.IP_NET_DVR_SetRealDataCallBack(nullptr, nullptr), 0);
    QCOMPARE(net.IP_NET_DVR_Login(QStringLiteral("192.168.1.21"), 8091, QStringLiteral("admin"),
                                  QStringLiteral("908172"), nullptr),
             77);
    QCOMPARE(net.IP_NET_DVR_RealPlayEx(77, QStringLiteral("192.168.1.21"), QStringLiteral("admin"),
                                       QStringLiteral("908172"), data, &params, nullptr),
             88);
    QCOMPARE(net.IP_NET_DVR_StopRealPlay(88), 0);
    QCOMPARE(net.IP_NET_DVR_Logout(77), 0);
    QCOMPARE(net.IP_NET_DVR_LogoutAll(), 0);
    const QStringList netCalls{
        QStringLiteral("IP_NET_DVR_Init()"),
        QStringLiteral("IP_NET_DVR_SetStatusEventCallBack(callback,%1)").arg(pointerText(&context)),
        QStringLiteral("IP_NET_DVR_SetRealDataCallBack(%1,%1)").arg(pointerText(nullptr)),
        QStringLiteral("IP_NET_DVR_Login(192.168.1.21,8091,admin,908172,%1)").arg(pointerText(nullptr)),
        QStringLiteral("IP_NET_DVR_RealPlayEx(77,192.168.1.21,admin,908172,callback,{7554,1,2,0},%1)")
            .arg(pointerText(nullptr)),
        QStringLiteral("IP_NET_DVR_StopRealPlay(88)"),
        QStringLiteral("IP_NET_DVR_Logout(77)"),
        QStringLiteral("IP_NET_DVR_LogoutAll()"),
    };
    QCOMPARE(takeJournal(netFile), netCalls);

    const uchar bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
    const QString snapshot = root.path("image/快照.jpg");
    QCOMPARE(player.IP_TPS_InputVideoData(88, bytes, 3, 11, 22), 0);
    QCOMPARE(player.IP_TPS_OpenStream(88, bytes, 536, 1, 40), 0);
    QCOMPARE(player.IP_TPS_PlayByArea(88, 0x77, 10, 20, 330, 260), 0);
    QCOMPARE(player.IP_TPS_CatchPicByFileName(88, snapshot, 1), 0);
    QCOMPARE(player.IP_TPS_Stop(88), 0);
    QCOMPARE(player.IP_TPS_ReleaseAll(), 0);
    const QStringList playerCalls{
        QStringLiteral("IP_TPS_InputVideoData(88,DEADBE,3,11,22)"),
        QStringLiteral("IP_TPS_OpenStream(88,DEADBEEF,536,1,40)"),
        QStringLiteral("IP_TPS_PlayByArea(88,0x77,10,20,330,260)"),
        QStringLiteral("IP_TPS_CatchPicByFileName(88,%1,1)").arg(snapshot),
        QStringLiteral("IP_TPS_Stop(88)"),
        QStringLiteral("IP_TPS_ReleaseAll()"),
    };
    QCOMPARE(takeJournal(playerFile), playerCalls);
}

void TestCameraLibraries::libraryIsLookedForWhereTheInstallerPutsIt_data()
{
    // Where copies lie ("full" has every function, "partial" lacks one), which is loaded, and
    // what the reason says when none is.
    QTest::addColumn<QString>("inExecutableFolder");
    QTest::addColumn<QString>("inProgramLib");
    QTest::addColumn<QString>("configured"); // "full", "partial", "missing" or empty
    QTest::addColumn<QString>("loadedFrom"); // "exe", "lib", "configured" or empty
    QTest::addColumn<QString>("reason");
    QTest::newRow("program lib folder") << ""
                                        << "full"
                                        << ""
                                        << "lib"
                                        << "";
    QTest::newRow("executable folder first") << "full"
                                             << "partial"
                                             << ""
                                             << "exe"
                                             << "";
    QTest::newRow("own copy is used even when broken") << ""
                                                       << "partial"
                                                       << ""
                                                       << ""
                                                       << "缺少函数 ICE_IPCSDK_Close";
    QTest::newRow("nowhere") << ""
                             << ""
                             << ""
                             << ""
                             << "未找到 (已查找 ";
    QTest::newRow("setting names the path") << ""
                                            << "partial"
                                            << "full"
                                            << "configured"
                                            << "";
    QTest::newRow("setting names a missing file") << ""
                                                  << "full"
                                                  << "missing"
                                                  << ""
                                                  << "无法加载设置指定的 ";
}

void TestCameraLibraries::libraryIsLookedForWhereTheInstallerPutsIt()
{
    QFETCH(QString, inExecutableFolder);
    QFETCH(QString, inProgramLib);
    QFETCH(QString, configured);
    QFETCH(QString, loadedFrom);
    QFETCH(QString, reason);
    TestRoot root;
    const auto built = [](const QString& kind) {
        return kind == "full" ? QStringLiteral(STANDIN_ICE) : QStringLiteral(STANDIN_ICE_PARTIAL);
    };
    const QString exeCopy = QDir(QCoreApplication::applicationDirPath()).filePath("libice_ipcsdk.so");
    const auto removeExeCopy = qScopeGuard([&] { QFile::remove(exeCopy); });
    const QMap<QString, QString> places{{"exe", exeCopy},
                                        {"lib", root.path("lib/libice_ipcsdk.so")},
                                        {"configured", root.path("vendor/ice/ice_ipcsdk_v2.so")}};
    if (!inExecutableFolder.isEmpty())
        install(built(inExecutableFolder), places["exe"]);
    if (!inProgramLib.isEmpty())
        install(built(inProgramLib), places["lib"]);
    if (configured == "full" || configured == "partial")
        install(built(configured), places["configured"]);

    PlateCameraBinding binding(QString::fromLatin1(PlateCameraBinding::kDefaultLibraryName),
                               configured.isEmpty() ? QString() : places["configured"]);
    QCOMPARE(errorLogLines(root), 0); // looked for at the first question, not at construction
    QCOMPARE(binding.isLoaded(), !loadedFrom.isEmpty());
    if (binding.isLoaded()) {
        QVERIFY(binding.errorText().isEmpty());
        binding.ICE_IPCSDK_Init();
        QCOMPARE(takeJournal(places[loadedFrom]), QStringList{"ICE_IPCSDK_Init()"});
        QCOMPARE(errorLogLines(root), 0);
    } else {
        QVERIFY2(binding.errorText().contains(reason), qPrintable(binding.errorText()));
        QCOMPARE(binding.ICE_IPCSDK_OpenPreview("192.168.1.11", 1, 1, 0, nullptr, nullptr), IceCameraHandle(0));
        QCOMPARE(errorLogLines(root), 1);
    }
}

void TestCameraLibraries::libraryWithoutOneFunctionIsNotUsed_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("missing");
    QTest::newRow("plate") << "ice_ipcsdk"
                           << "ICE_IPCSDK_Close";
    QTest::newRow("login and stream") << "NetSDKDLL"
                                      << "IP_NET_DVR_LogoutAll";
    QTest::newRow("player") << "DllPlayer"
                            << "IP_TPS_ReleaseAll";
}

void TestCameraLibraries::libraryWithoutOneFunctionIsNotUsed()
{
    QFETCH(QString, library);
    QFETCH(QString, missing);
    TestRoot root;
    const QMap<QString, QString> partial{{"ice_ipcsdk", STANDIN_ICE_PARTIAL},
                                         {"NetSDKDLL", STANDIN_NETSDK_PARTIAL},
                                         {"DllPlayer", STANDIN_PLAYER_PARTIAL}};
    const QString file = root.path("lib/lib" + library + ".so");
    install(partial[library], file);
    QString error;
    bool loaded = true;
    if (library == "ice_ipcsdk") {
        PlateCameraBinding binding;
        loaded = binding.isLoaded();
        error = binding.errorText();
        QCOMPARE(binding.ICE_IPCSDK_GetStatus(0x1234), 0);
    } else if (library == "NetSDKDLL") {
        VideoNetSdkBinding binding;
        loaded = binding.isLoaded();
        error = binding.errorText();
        QCOMPARE(binding.IP_NET_DVR_Login("192.168.1.21", 8091, "admin", "pw", nullptr), 0);
    } else {
        VideoPlayerBinding binding;
        loaded = binding.isLoaded();
        error = binding.errorText();
        QCOMPARE(binding.IP_TPS_Stop(88), -1);
    }
    QVERIFY(!loaded);
    QCOMPARE(error, QStringLiteral("%1 缺少函数 %2").arg(file, missing));
    // None of the functions it has was called.
    QCOMPARE(takeJournal(file), QStringList());
    QCOMPARE(errorLogLines(root), 1);
}

QTEST_GUILESS_MAIN(TestCameraLibraries)
#include "tst_camera_libraries.moc"
