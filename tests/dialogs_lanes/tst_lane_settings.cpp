#include "DialogDriving.h"
#include "ModbusPeer.h"
#include "TestRoot.h"

#include "devices/PlcXinJe.h"
#include "dialogs/FrmConfig_carCamera.h"
#include "dialogs/FrmLocalPrinter.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>

using namespace doruvura;

class TestLaneSettings : public QObject {
    Q_OBJECT
private slots:
    void confirmChecks_data();
    void confirmChecks();
    void settingsGoInAndOut();
    void escapeAndCancelDoNotConfirm();
    void defaultsAndVoice();
    void lightBarrierTest();
    void lightBarrierTestSkipsWebAddressAndKeepsColours();
    void printerPick();
    void rtspAddressesShowNoPassword();
    void fitsTheSmallestScreen();
};

namespace {
// A dialog as the main window shows it, filled from the built-in settings.
struct ShownDialog {
    TestRoot root;
    MainSettings settings;
    TFrmConfig_carCamera dialog;
    ShownDialog()
    {
        dialog.loadSettings(settings);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }
};

QColor colourOf(QWidget* form, const char* name)
{
    return child<QComboBox>(form, name)->palette().color(QPalette::ButtonText);
}
} // namespace

void TestLaneSettings::confirmChecks_data()
{
    QTest::addColumn<QStringList>("fields");   // "objectName=value", set in this order
    QTest::addColumn<QString>("message");      // empty: the dialog confirms
    QTest::addColumn<QString>("focus");        // the field that gets the focus on a message
    QTest::addColumn<QStringList>("expected"); // "objectName=value" after the confirm button

    QTest::newRow("too small numbers are raised")
        << QStringList{"edt_weightIPRate=",      "edt_rasterIPRate=800",  "edt_weight_aInterval=4999",
                       "edt_weight_aMaxLike=29", "edt_weight_bInterval=", "edt_weight_bMaxLike=-5"}
        << ""
        << "" << QStringList{"edt_weightIPRate=300",   "edt_rasterIPRate=800",      "edt_weight_aInterval=5000",
                             "edt_weight_aMaxLike=30", "edt_weight_bInterval=5000", "edt_weight_bMaxLike=30"};
    QTest::newRow("site address behind the web prefix")
        << QStringList{"edt_weightIp=HTTP://192.168.1.20", "ckb_weight_aEnabled=1"} << ""
        << "" << QStringList{"ckb_weight_aEnabled=1"};
    QTest::newRow("public weight service address")
        << QStringList{"edt_weightIp=203.0.113.5"} << "过磅服务 必须是局域网ip eg: 127.0.0.1"
        << "edt_weightIp" << QStringList{};
    QTest::newRow("empty weight service address clears both lanes")
        << QStringList{"ckb_weight_aEnabled=1", "ckb_weight_bEnabled=1", "edt_weightIp="} << ""
        << "" << QStringList{"ckb_weight_aEnabled=0", "ckb_weight_bEnabled=0"};
    QTest::newRow("plate camera without address loses its choices")
        << QStringList{"cmbb_weight_aleftScreen=2", "cmbb_weight_aleftEnabled=3", "cmbb_weight_aLeftRefresh=2"} << ""
        << "" << QStringList{"cmbb_weight_aleftScreen=0", "cmbb_weight_aleftEnabled=0", "cmbb_weight_aLeftRefresh=0"};
    QTest::newRow("video camera without address loses its choices")
        << QStringList{"cmbb_weight_bMidScreen=4", "cmbb_weight_bMidEnabled=2"} << ""
        << "" << QStringList{"cmbb_weight_bMidScreen=0", "cmbb_weight_bMidEnabled=0"};
    QTest::newRow("video camera needs a screen") << QStringList{"edt_weight_amidIp=10.0.0.21"} << "必选显示屏幕"
                                                 << "cmbb_weight_aMidScreen" << QStringList{};
    QTest::newRow("an RTSP address stands in for the video camera's address")
        << QStringList{"edt_rtspUrl2=rtsp://10.0.0.22/main"} << "必选显示屏幕"
        << "cmbb_weight_aMidScreen2" << QStringList{};
    QTest::newRow("a video camera with only an RTSP address keeps its choices")
        << QStringList{"edt_rtspUrl3=rtsp://10.0.0.23/main", "cmbb_weight_bMidScreen=3", "cmbb_weight_bMidRefresh=2"}
        << ""
        << "" << QStringList{"cmbb_weight_bMidScreen=3", "cmbb_weight_bMidRefresh=2"};
    QTest::newRow("RTSP address without scheme, before the screen check")
        << QStringList{"edt_rtspUrl1=admin:S3cret@10.0.0.21:554/s"} << "A左监控头 RTSP 必须以 rtsp:// 或 rtsps:// 开头"
        << "edt_rtspUrl1" << QStringList{"edt_rtspUrl1=admin:S3cret@10.0.0.21:554/s"};
    QTest::newRow("RTSP address on the web")
        << QStringList{"edt_rtspUrl2=http://10.0.0.22/s", "cmbb_weight_aMidScreen2=2"}
        << "A右监控头 RTSP 必须以 rtsp:// 或 rtsps:// 开头"
        << "edt_rtspUrl2" << QStringList{"edt_rtspUrl2=http://10.0.0.22/s"};
    QTest::newRow("RTSP port out of range")
        << QStringList{"edt_rtspUrl3=rtsp://admin:p/w@10.0.0.23:70000/s", "cmbb_weight_bMidScreen=3"}
        << "B左监控头 RTSP 端口必须在 1-65535 之间"
        << "edt_rtspUrl3" << QStringList{"edt_rtspUrl3=rtsp://admin:p/w@10.0.0.23:70000/s"};
    QTest::newRow("RTSP address without host")
        << QStringList{"edt_rtspUrl4=rtsp://admin:pw@/s", "cmbb_weight_bMidScreen2=4"} << "B右监控头 RTSP 主机地址无效"
        << "edt_rtspUrl4" << QStringList{"edt_rtspUrl4=rtsp://admin:pw@/s"};
    QTest::newRow("the first failing RTSP address wins")
        << QStringList{"edt_rtspUrl4=rtsp://10.0.0.24:0/s", "edt_rtspUrl2=rtsp:/10.0.0.22/s"}
        << "A右监控头 RTSP 必须以 rtsp:// 或 rtsps:// 开头"
        << "edt_rtspUrl2" << QStringList{};
    QTest::newRow("rtsps with a raw password and a port")
        << QStringList{"edt_rtspUrl4=RTSPS://admin:a/b#c?d@e@cam-24.site:322/s", "cmbb_weight_bMidScreen2=1"} << ""
        << "" << QStringList{"edt_rtspUrl4=RTSPS://admin:a/b#c?d@e@cam-24.site:322/s"};
    QTest::newRow("lane B right video camera needs a screen")
        << QStringList{"edt_weight_bMidIp2=10.0.0.24"} << "必选显示屏幕(不重复)"
        << "cmbb_weight_bMidScreen2" << QStringList{};
    QTest::newRow("lane A left and lane B right plate cameras on one screen")
        << QStringList{"edt_weight_aleftIp=10.0.0.11", "cmbb_weight_aleftScreen=2", "edt_weight_bRightIp=10.0.0.14",
                       "cmbb_weight_bRightScreen=2"}
        << "地磅A 左车牌 屏幕重复！请核对"
        << "cmbb_weight_aleftScreen" << QStringList{};
    QTest::newRow("lane A right and lane B left plate cameras on one screen")
        << QStringList{"edt_weight_arightIp=10.0.0.12", "cmbb_weight_aRightScreen=3", "edt_weight_bleftIp=10.0.0.13",
                       "cmbb_weight_bLeftScreen=3"}
        << "地磅A 右车牌 屏幕重复！请核对"
        << "cmbb_weight_aRightScreen" << QStringList{};
    QTest::newRow("lane B plate cameras on one screen")
        << QStringList{"edt_weight_bleftIp=10.0.0.13", "cmbb_weight_bLeftScreen=1", "edt_weight_bRightIp=10.0.0.14",
                       "cmbb_weight_bRightScreen=1"}
        << "地磅B 左车牌 屏幕重复！请核对"
        << "cmbb_weight_bLeftScreen" << QStringList{};
    QTest::newRow("video cameras on one screen")
        << QStringList{"edt_weight_amidIp=10.0.0.21", "cmbb_weight_aMidScreen=1", "edt_weight_bMidIp2=10.0.0.24",
                       "cmbb_weight_bMidScreen2=1"}
        << "地磅A 左监控 屏幕重复！请核对"
        << "cmbb_weight_aMidScreen" << QStringList{};
    QTest::newRow("lane A right video and lane B left video on one screen")
        << QStringList{"edt_weight_amidIp2=10.0.0.22", "cmbb_weight_aMidScreen2=4", "edt_weight_bMidIp=10.0.0.23",
                       "cmbb_weight_bMidScreen=4"}
        << "地磅A 右监控 屏幕重复！请核对"
        << "cmbb_weight_aMidScreen2" << QStringList{};
    QTest::newRow("lane B video cameras on one screen")
        << QStringList{"edt_weight_bMidIp=10.0.0.23", "cmbb_weight_bMidScreen=2", "edt_weight_bMidIp2=10.0.0.24",
                       "cmbb_weight_bMidScreen2=2"}
        << "地磅B 左监控 屏幕重复！请核对"
        << "cmbb_weight_bMidScreen" << QStringList{};
    QTest::newRow("a plate and a video camera may share a screen")
        << QStringList{"edt_weight_aleftIp=10.0.0.11", "cmbb_weight_aleftScreen=1", "edt_weight_amidIp=10.0.0.21",
                       "cmbb_weight_aMidScreen=1"}
        << ""
        << "" << QStringList{"cmbb_weight_aleftScreen=1", "cmbb_weight_aMidScreen=1"};
    QTest::newRow("public light-barrier address")
        << QStringList{"edt_rasterIp=203.0.113.9"} << "光栅服务 必须是局域网ip eg: 192.168.0.1"
        << "edt_rasterIp" << QStringList{};
    QTest::newRow("empty light-barrier address clears both guards")
        << QStringList{"ckb_raster_aenabled=1", "ckb_raster_bEnabled=1"} << ""
        << "" << QStringList{"ckb_raster_aenabled=0", "ckb_raster_bEnabled=0"};
    QTest::newRow("lane A guard needs barrier 1")
        << QStringList{"edt_rasterIp=10.0.0.5", "ckb_raster_aenabled=1"} << "光栅1不能为空！"
        << "edt_raster1" << QStringList{};
    QTest::newRow("lane A guard needs barrier 2")
        << QStringList{"edt_rasterIp=10.0.0.5", "ckb_raster_aenabled=1", "edt_raster1=1"} << "光栅2不能为空！"
        << "edt_raster2" << QStringList{};
    QTest::newRow("lane B guard needs barrier 3")
        << QStringList{"edt_rasterIp=10.0.0.5", "ckb_raster_bEnabled=1", "edt_raster4=2"} << "光栅3不能为空！"
        << "edt_raster3" << QStringList{};
    QTest::newRow("lane B guard needs barrier 4")
        << QStringList{"edt_rasterIp=10.0.0.5", "ckb_raster_bEnabled=1", "edt_raster3=12"} << "光栅4不能为空！"
        << "edt_raster4" << QStringList{};
    QTest::newRow("the first failing check wins")
        << QStringList{"edt_weightIp=8.8.4.4", "edt_weight_bMidIp2=10.0.0.24", "edt_rasterIp=203.0.113.9"}
        << "过磅服务 必须是局域网ip eg: 127.0.0.1"
        << "edt_weightIp" << QStringList{};
    QTest::newRow("both guards with their inputs")
        << QStringList{"edt_rasterIp=192.168.0.9",
                       "ckb_raster_aenabled=1",
                       "ckb_raster_bEnabled=1",
                       "edt_raster1=1",
                       "edt_raster2=2",
                       "edt_raster3=9",
                       "edt_raster4=12"}
        << ""
        << "" << QStringList{"ckb_raster_aenabled=1", "ckb_raster_bEnabled=1", "edt_raster4=12"};
}

void TestLaneSettings::confirmChecks()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    QFETCH(QStringList, expected);
    MessageCapture capture;
    ShownDialog shown;
    for (const QString& field : fields) {
        const qsizetype at = field.indexOf(QLatin1Char('='));
        setField(&shown.dialog, field.left(at), field.mid(at + 1));
    }
    click(&shown.dialog, "BtnYes");
    if (message.isEmpty()) {
        QVERIFY2(capture.messages.isEmpty(), qPrintable(capture.messages.join(QLatin1Char('|'))));
        QVERIFY(shown.dialog.Confirmed());
        QVERIFY(!shown.dialog.isVisible());
    } else {
        QCOMPARE(capture.messages, QStringList{message});
        QVERIFY(!shown.dialog.Confirmed());
        QVERIFY(shown.dialog.isVisible());
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), focus);
    }
    for (const QString& field : expected) {
        const qsizetype at = field.indexOf(QLatin1Char('='));
        QCOMPARE(fieldText(&shown.dialog, field.left(at)), field.mid(at + 1));
    }
}

void TestLaneSettings::settingsGoInAndOut()
{
    TestRoot root;
    MainSettings in;
    in.printCompany = QStringLiteral("  过磅单 ");
    in.inputPrinter = QStringLiteral(" HP ");
    in.outputOpenGate = QStringLiteral("1");
    in.weightIP = QStringLiteral("192.168.1.20");
    in.weightIPRate = QStringLiteral("1500");
    in.aEnabled = true;
    in.aCaption = QStringLiteral("comm2");
    in.bCaption = QStringLiteral("COM7"); // free text
    in.camera(CameraSlot::ALeft) = {QStringLiteral("192.168.1.11"), QStringLiteral("1"), QStringLiteral("2"),
                                    QStringLiteral("2")};
    in.camera(CameraSlot::BMid2) = {QStringLiteral("192.168.1.24"), QStringLiteral("4"), QStringLiteral("1"),
                                    QStringLiteral("1")};
    in.camera(CameraSlot::BRight).screen = QStringLiteral("9"); // not an item of the list
    in.rasterIP = QStringLiteral(" 192.168.1.50 ");
    in.rasterIPRate = QStringLiteral("1200");
    in.rasterAEnabled = true;
    in.raster1Caption = QStringLiteral("x10");
    in.raster2Caption = QStringLiteral("X3");
    in.raster4Caption = QStringLiteral("Y1"); // not an input of the list
    in.clipEnabled = QStringLiteral("0");
    in.clipPreSeconds = QStringLiteral("3");
    in.clipPostSeconds = QStringLiteral("45");

    TFrmConfig_carCamera dialog;
    dialog.loadSettings(in);
    dialog.setPrintExcel(true);
    QVERIFY(dialog.printExcel());
    QCOMPARE(fieldText(&dialog, QStringLiteral("cmbb_weight_aleftEnabled")), QStringLiteral("2"));
    QCOMPARE(child<QComboBox>(&dialog, "edt_raster1")->currentText(), QStringLiteral("X10"));
    QVERIFY(!child<QCheckBox>(&dialog, "ckb_clipEnabled")->isChecked());
    QCOMPARE(child<QSpinBox>(&dialog, "spb_clipPreSeconds")->value(), 3);
    child<QSpinBox>(&dialog, "spb_clipPostSeconds")->setValue(12);

    // Chinese reaches a field through the input method, as on the console.
    dialog.show();
    auto* header = child<QLineEdit>(&dialog, "edt_printCompany");
    header->clear();
    commitText(header, QStringLiteral(" 新抬头 "));

    MainSettings out;
    dialog.storeSettings(out);
    QCOMPARE(out.printCompany, QStringLiteral("新抬头"));
    QCOMPARE(out.inputPrinter, QStringLiteral(" HP ")); // as typed
    QCOMPARE(out.outputOpenGate, QStringLiteral("1"));
    QCOMPARE(out.weightIPRate, QStringLiteral("1500"));
    QVERIFY(out.aEnabled);
    QCOMPARE(out.aCaption, QStringLiteral("comm2"));
    QCOMPARE(out.bCaption, QStringLiteral("COM7"));
    QCOMPARE(out.camera(CameraSlot::ALeft).enabled, QStringLiteral("2"));
    QCOMPARE(out.camera(CameraSlot::ALeft).refresh, QStringLiteral("2"));
    QCOMPARE(out.camera(CameraSlot::BMid2).screen, QStringLiteral("4"));
    QCOMPARE(out.camera(CameraSlot::BRight).screen, QStringLiteral("0"));
    QCOMPARE(out.rasterIP, QStringLiteral("192.168.1.50"));
    QCOMPARE(out.rasterIPRate, QStringLiteral("1200"));
    QVERIFY(out.rasterAEnabled);
    QCOMPARE(out.raster1Caption, QStringLiteral("X10"));
    QCOMPARE(out.raster2Caption, QStringLiteral("X3"));
    QCOMPARE(out.raster4Caption, QString());
    QCOMPARE(out.clipEnabled, QStringLiteral("0"));
    QCOMPARE(out.clipPreSeconds, QStringLiteral("3"));
    QCOMPARE(out.clipPostSeconds, QStringLiteral("12"));
}

void TestLaneSettings::escapeAndCancelDoNotConfirm()
{
    for (const bool useEscape : {true, false}) {
        ShownDialog shown;
        if (useEscape)
            QTest::keyClick(child<QLineEdit>(&shown.dialog, "edt_weightIp"), Qt::Key_Escape);
        else
            click(&shown.dialog, "BtnCancle");
        QVERIFY(!shown.dialog.isVisible());
        QVERIFY(!shown.dialog.Confirmed());
    }
}

void TestLaneSettings::defaultsAndVoice()
{
    MessageCapture capture;
    ShownDialog shown;
    setField(&shown.dialog, QStringLiteral("edt_weightIp"), QStringLiteral("10.1.1.1"));
    setField(&shown.dialog, QStringLiteral("ckb_weight_aEnabled"), QStringLiteral("1"));
    setField(&shown.dialog, QStringLiteral("ckb_weight_bEnabled"), QStringLiteral("1"));
    setField(&shown.dialog, QStringLiteral("edt_rasterIp"), QStringLiteral("10.0.0.5"));
    click(&shown.dialog, "BtnDefault");
    QCOMPARE(fieldText(&shown.dialog, QStringLiteral("edt_weightIp")), QStringLiteral("127.0.0.1"));
    QCOMPARE(fieldText(&shown.dialog, QStringLiteral("ckb_weight_aEnabled")), QStringLiteral("0"));
    QCOMPARE(fieldText(&shown.dialog, QStringLiteral("ckb_weight_bEnabled")), QStringLiteral("0"));
    QCOMPARE(fieldText(&shown.dialog, QStringLiteral("edt_rasterIp")), QStringLiteral("10.0.0.5"));

    // No audio device here: the voice test reports its failure, and can be tried again.
    click(&shown.dialog, "BtnSpVoice");
    click(&shown.dialog, "BtnSpVoice");
    QCOMPARE(capture.messages, QStringList(2, QStringLiteral("文字转语音 播放失败")));
    QVERIFY(shown.dialog.isVisible());
}

void TestLaneSettings::lightBarrierTest()
{
    ShownDialog shown;
    ModbusPeer peer;
    peer.setInput(0, true);  // X0
    peer.setInput(11, true); // X13
    QCOMPARE(shown.dialog.plcReader().port(), quint16(502));
    shown.dialog.plcReader().setPort(peer.port());
    setField(&shown.dialog, QStringLiteral("edt_rasterIp"), QStringLiteral("127.0.0.1"));
    setField(&shown.dialog, QStringLiteral("edt_raster1"), QStringLiteral("1"));  // X0: on
    setField(&shown.dialog, QStringLiteral("edt_raster2"), QStringLiteral("2"));  // X1: off
    setField(&shown.dialog, QStringLiteral("edt_raster3"), QStringLiteral("12")); // X13: on
    click(&shown.dialog, "BtnRasterTest");
    QCOMPARE(shown.dialog.rasterTestText(), QStringLiteral("100000000001"));
    QCOMPARE(colourOf(&shown.dialog, "edt_raster1"), QColor(Qt::red));
    QCOMPARE(colourOf(&shown.dialog, "edt_raster2"), QColor(Qt::blue));
    QCOMPARE(colourOf(&shown.dialog, "edt_raster3"), QColor(Qt::red));
    QCOMPARE(colourOf(&shown.dialog, "edt_raster4"), QColor(Qt::black)); // no input chosen
    QCOMPARE(int(peer.lastRequest().at(6)), 0);                          // unit identifier 0
}

void TestLaneSettings::lightBarrierTestSkipsWebAddressAndKeepsColours()
{
    ShownDialog shown;
    ModbusPeer peer;
    shown.dialog.plcReader().setPort(peer.port());
    setField(&shown.dialog, QStringLiteral("edt_raster1"), QStringLiteral("1"));
    setField(&shown.dialog, QStringLiteral("edt_rasterIp"), QStringLiteral("http://127.0.0.1"));
    click(&shown.dialog, "BtnRasterTest");
    QTest::qWait(50);
    QCOMPARE(peer.connections(), 0);
    QVERIFY(shown.dialog.rasterTestText().isEmpty());

    // A read colours the list; a controller that cannot be reached leaves the colour alone.
    setField(&shown.dialog, QStringLiteral("edt_rasterIp"), QStringLiteral("127.0.0.1"));
    click(&shown.dialog, "BtnRasterTest");
    QCOMPARE(colourOf(&shown.dialog, "edt_raster1"), QColor(Qt::blue));
    quint16 closed = 0;
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        closed = server.serverPort();
    }
    shown.dialog.plcReader().setPort(closed);
    click(&shown.dialog, "BtnRasterTest");
    QCOMPARE(shown.dialog.rasterTestText(), QStringLiteral("连上不网口PLC地址: 127.0.0.1"));
    QCOMPARE(colourOf(&shown.dialog, "edt_raster1"), QColor(Qt::blue));
}

void TestLaneSettings::printerPick()
{
    ShownDialog shown;
    shown.dialog.setPrinterSource([] {
        return QStringList{QStringLiteral("HP LaserJet"), QStringLiteral("Zebra GK888t")};
    });
    auto* output = child<QLineEdit>(&shown.dialog, "edt_outputPrinter");
    typeInto(output, QStringLiteral(" zebra gk888t "));

    ModalDriver driver;
    QString tickedRow;
    driver.expect("TFrmLocalPrinter", [&tickedRow](QWidget* dialog) {
        auto* grid = child<QTableWidget>(dialog, "AdvGrid1");
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (grid->item(row, TFrmLocalPrinter::ColAssigned)->text() == QStringLiteral("√"))
                tickedRow = grid->item(row, TFrmLocalPrinter::ColName)->text();
        }
        click(dialog, "btn1");
    });
    QTest::mouseDClick(output, Qt::LeftButton);
    QVERIFY(driver.done());
    QCOMPARE(tickedRow, QStringLiteral("Zebra GK888t"));
    QCOMPARE(output->text(), QStringLiteral("Zebra GK888t"));

    // The button next to the exit printer, then "默认设置": the default printer (empty name).
    driver.expect("TFrmLocalPrinter", [](QWidget* dialog) { click(dialog, "btnDefault"); });
    click(&shown.dialog, "BtnOutputPrinter");
    QVERIFY(driver.done());
    QVERIFY(output->text().isEmpty());

    // Cancel keeps the field.
    auto* input = child<QLineEdit>(&shown.dialog, "edt_inputPrinter");
    typeInto(input, QStringLiteral("HP LaserJet"));
    driver.expect("TFrmLocalPrinter", [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    QTest::mouseDClick(input, Qt::LeftButton);
    QVERIFY(driver.done());
    QCOMPARE(input->text(), QStringLiteral("HP LaserJet"));
}

void TestLaneSettings::rtspAddressesShowNoPassword()
{
    ShownDialog shown;
    const std::array<QString, 4> stored = {QStringLiteral("rtsp://viewer:cam-secret@10.0.0.21/main"), QString(),
                                           QStringLiteral("rtsp://10.0.0.23/sub"),
                                           QStringLiteral("rtsp://viewer:old-pw@10.0.0.24/main")};
    shown.dialog.setRtspUrls(stored);
    QCOMPARE(fieldText(&shown.dialog, "edt_rtspUrl1"), QStringLiteral("rtsp://viewer:***@10.0.0.21/main"));
    QCOMPARE(fieldText(&shown.dialog, "edt_rtspUrl3"), QStringLiteral("rtsp://10.0.0.23/sub"));
    for (QWidget* widget : shown.dialog.findChildren<QWidget*>()) {
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            QVERIFY2(!field->text().contains(QLatin1String("secret")), qPrintable(field->objectName()));
    }

    // Untouched, the stored password stays; a new host keeps it too; a new password replaces it.
    setField(&shown.dialog, "edt_rtspUrl2", "rtsp://10.0.0.22/main");
    setField(&shown.dialog, "edt_rtspUrl3", "");
    setField(&shown.dialog, "edt_rtspUrl4", "rtsp://viewer:new-pw@10.0.0.34/main");
    const std::array<QString, 4> urls = shown.dialog.rtspUrls();
    QCOMPARE(urls[0], stored[0]);
    QCOMPARE(urls[1], QStringLiteral("rtsp://10.0.0.22/main"));
    QCOMPARE(urls[2], QString());
    QCOMPARE(urls[3], QStringLiteral("rtsp://viewer:new-pw@10.0.0.34/main"));
    setField(&shown.dialog, "edt_rtspUrl4", "rtsp://viewer:***@10.0.0.44/main");
    QCOMPARE(shown.dialog.rtspUrls()[3], QStringLiteral("rtsp://viewer:old-pw@10.0.0.44/main"));

    // Raw characters in a password, or an account without scheme or in the query: shown masked,
    // given back whole.
    const std::array<QString, 4> odd = {QStringLiteral("rtsp://admin:p/a#s?s@w@10.0.0.21/main"),
                                        QStringLiteral("admin:S3cret@10.0.0.22:554/s"),
                                        QStringLiteral("rtsp://10.0.0.23/live?user=admin&password=q&uery"), QString()};
    shown.dialog.setRtspUrls(odd);
    QCOMPARE(fieldText(&shown.dialog, "edt_rtspUrl1"), QStringLiteral("rtsp://admin:***@10.0.0.21/main"));
    QCOMPARE(fieldText(&shown.dialog, "edt_rtspUrl2"), QStringLiteral("admin:***@10.0.0.22:554/s"));
    QCOMPARE(fieldText(&shown.dialog, "edt_rtspUrl3"), QStringLiteral("rtsp://10.0.0.23/live?user=admin&password=***"));
    QCOMPARE(shown.dialog.rtspUrls(), odd);
}

void TestLaneSettings::fitsTheSmallestScreen()
{
    ShownDialog shown;
    const QSize needed = shown.dialog.minimumSizeHint();
    QVERIFY2(needed.width() <= 1280 && needed.height() <= 800,
             qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));
}

QTEST_MAIN(TestLaneSettings)
#include "tst_lane_settings.moc"
