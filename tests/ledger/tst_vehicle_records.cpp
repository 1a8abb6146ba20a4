/*
 * Drives the records, in-plant, archive and clip windows as an operator would: finds widgets, sets
 * or clicks them, then reads back models, labels and files. Helpers first write a ledger, pictures
 * or clips below a TestRoot, and the windows read the same folder, so the writer is flushed before
 * a window opens. Exports and evidence checks run off the window thread and are awaited through
 * QSignalSpy. Expected sequence numbers follow from the append order, which starts at 1, while the
 * grid shows the newest first.
 */
#include "LedgerFixture.h"
#include "TestRoot.h"

#include "dialogs/ElidedLabel.h"
#include "dialogs/LedgerTableModel.h"
#include "dialogs/QtChineseTranslations.h"
#include "dialogs/TFrmClipPlayer.h"
#include "dialogs/TFrmInPlant.h"
#include "dialogs/TFrmVehicleArchive.h"
#include "dialogs/TFrmVehicleRecords.h"
#include "foundation/RemovalRecord.h"
#include "foundation/WholeFile.h"
#include "ledger/ArchiveLookup.h"
#include "ledger/EvidenceSeal.h"
#include "ledger/LedgerReader.h"
#include "ledger/LedgerWriter.h"

#include <gst/gst.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace doruvura;

namespace {
// n vehicles 京A00000 … in order, lane A even, lane B odd, every third refused.
void writeVehicles(int n, const std::function<void(LedgerRecord&)>& adjust = {})
{
    // Vehicle i gets sequence number i + 1, which the expected lists rely on. For i = 17 that is
    // 京A00017 with seq 18, refused because 17 % 3 = 2, and in lane B because 17 is odd.
    LedgerWriter writer({defaultLedgerPath()});
    for (int i = 0; i < n; ++i) {
        LedgerRecord record =
            sampleRecord(QStringLiteral("京A%1").arg(i, 5, 10, QLatin1Char('0')),
                         i % 3 == 2 ? decision::kRefused : decision::kAdmitted, i % 3 == 2 ? reason::kNotCompliant : "",
                         i % 2 ? QStringLiteral("B") : QStringLiteral("A"));
        // Runs after the defaults are set and before the append, once per vehicle in order, so a
        // test can override any field or count the calls.
        if (adjust)
            adjust(record);
        writer.append(record);
    }
    // The windows read the ledger file, so the records have to be in it before a test opens one.
    QVERIFY(writer.flush(30000));
}

void savePicture(const TestRoot& root, const QString& relative)
{
    // QImage::save does not create folders, so the dated path has to exist first.
    QDir().mkpath(QFileInfo(root.path(relative)).absolutePath());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QVERIFY(picture.save(root.path(relative), "JPG"));
}
// A real H.264 clip in MP4 as the channels write them: 4 s of 320x240 at 25 fps.
void writeClip(const QString& path)
{
    // Calling gst_init again after the first time does nothing, so each test that needs a clip can
    // come through here.
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 ! openh264enc ! h264parse ! "
        "mp4mux ! filesink name=out",
        &error);
    // gst_parse_launch can return a pipeline and still set an error, so both are checked.
    QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // The path is set as a property and not pasted into the pipeline text, where spaces or quotes
    // in it would be parsed. gst_bin_get_by_name hands over a reference, hence the unref after it.
    g_object_set(out, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // mp4mux completes the file's index only at end of stream, so the clip is not playable until
    // EOS has reached the bus. A null message means that the 30 seconds ran out.
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done)
        gst_message_unref(done);
    gst_object_unref(bus);
    // An element has to be in the NULL state before its last reference goes; this also closes the
    // file that the caller then measures and hashes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Checked last, so that the message, bus and pipeline are released on failure too.
    QVERIFY(ended);
}

// A vehicle whose lane recorded on three channels: channel 1's clip is on disk, channel 2's
// failed, retention removed channel 3's.
LedgerRecord vehicleWithClips(const TestRoot& root)
{
    LedgerRecord record = sampleRecord(QStringLiteral("京A12345"), decision::kAdmitted);
    record.pictures = {}; // clips only
    record.pictures.clips = {1, 2, 3};
    const QString clip = QStringLiteral("video/2026-03/07/20260307100000-0201-京A12345-1.mp4");
    QDir().mkpath(root.path("video/2026-03/07"));
    // Has to come before the evidence is put together, which takes the size and SHA-256 of the
    // finished file.
    writeClip(root.path(clip));
    const QString removed = QStringLiteral("video/2026-03/07/20260307100000-0203-京A12345-3.mp4");
    // Channel 3's file is not created at all. The note in the removal record is what lets the
    // window call it past retention and not lost.
    RemovalRecord(root.dir.path()).note({root.path(removed)});
    LedgerWriter writer({defaultLedgerPath()});
    // The ticket ties the later amendment to this record; the clip results arrive as a separate
    // chain entry after the vehicle's own.
    const LedgerTicket ticket = writer.append(record);
    LedgerAmendment evidence;
    evidence.kind = QString::fromLatin1(amendment::kEvidence);
    // One result per channel. The 4000 matches the 4 s that writeClip produces. Channel 2 has no
    // path, only a reason. Channel 3's size and checksum are placeholders, with no file on disk to
    // compare them with.
    evidence.clips = {
        {1, clip, record.consoleTime, 4000, QFileInfo(root.path(clip)).size(), sha256OfFile(root.path(clip)), {}},
        {2, {}, {}, 0, 0, {}, QStringLiteral("channel down")},
        {3, removed, record.consoleTime, 15000, 100, QStringLiteral("00"), {}}};
    writer.amend(ticket, evidence);
    // On failure QVERIFY does a plain return, which does not compile in a function that returns a
    // record; the void lambda gives it a place to return from.
    [&writer] { QVERIFY(writer.flush(10000)); }();
    LedgerFilter all;
    all.limit = 1;
    // Reads the record back so that callers get it with the clip results merged in. value(0)
    // yields a default record if the query finds nothing, where first() would assert.
    return LedgerReader(defaultLedgerPath()).query(all).value(0);
}
} // namespace

class TestVehicleRecords : public QObject {
    Q_OBJECT
private slots:
    void newestFirstAPageAtATime();
    void filtersOfTheWindow_data();
    void filtersOfTheWindow();
    void selectedRecordShowsItsPicturesOrThatTheyAreGone();
    void exportsToTheExcelFolderOffTheWindowThread();
    void fitsTheScreen();
    void showsTheDirectionAndTheVehicleAsArchived();
    void inPlantViewListsWhoIsInside();
    void archiveWindowAddsEditsRemovesAndImports();
    void playsTheClipsAndSaysWhichAreGone();
    void verifiesTheEvidenceOfTheSearchOffTheWindowThread();
    void longStatusTextKeepsTheWindowOnTheScreen();
    void timeFilterEndsAtTheLastMillisecondOfItsMinute();
    void datePickerSpeaksChineseWhateverTheSystemSays();
    void manualAdmissionOncePerRefusalAndOnlyWhileRecent_data();
    void manualAdmissionOncePerRefusalAndOnlyWhileRecent();
};

void TestVehicleRecords::newestFirstAPageAtATime()
{
    // The page size works out as 100: the first page holds seq 250 to 151, the second 150 to 51,
    // the third 50 to 1. Recording 150 as the first row of page two proves that the pages join
    // exactly.
    TestRoot root;
    writeVehicles(250);
    TFrmVehicleRecords window;
    window.show();
    QCOMPARE(window.model().rowCount(), LedgerTableModel::kPage);
    QCOMPARE(window.model().recordAt(0).seq, 250);
    auto* grid = window.findChild<QTableView*>("grid_records");
    grid->scrollToBottom();
    // The view asks its model for more rows while handling events, so the count is polled and not
    // read at once.
    QTRY_COMPARE(window.model().rowCount(), 2 * LedgerTableModel::kPage);
    QCOMPARE(window.model().recordAt(LedgerTableModel::kPage).seq, 150); // no gap, no repeat
    grid->scrollToBottom();
    QTRY_COMPARE(window.model().rowCount(), 250);
    QVERIFY(!window.model().canFetchMore({}));
    QCOMPARE(window.model().recordAt(249).seq, 1);
}

void TestVehicleRecords::filtersOfTheWindow_data()
{
    QTest::addColumn<QString>("plate");
    QTest::addColumn<int>("lane");     // item of the lane list: 0 all, 1 A, 2 B
    QTest::addColumn<int>("decision"); // item of the decision list: 0 all, 1 admitted, 2 refused
    QTest::addColumn<QList<qint64>>("seqs");
    // Vehicles 京A00010 to 京A00019 contain the fragment, which makes seq 11 to 20. Lane B keeps the
    // odd plates and so the even numbers; refusals are i = 11, 14 and 17, or seq 12, 15 and 18.
    QTest::newRow("fragment") << "A0001" << 0 << 0 << QList<qint64>{20, 19, 18, 17, 16, 15, 14, 13, 12, 11};
    QTest::newRow("fragment and lane") << "A0001" << 2 << 0 << QList<qint64>{20, 18, 16, 14, 12};
    QTest::newRow("fragment and refused") << "A0001" << 0 << 2 << QList<qint64>{18, 15, 12};
    QTest::newRow("nothing") << "粤Z" << 0 << 0 << QList<qint64>{};
}

void TestVehicleRecords::filtersOfTheWindow()
{
    QFETCH(QString, plate);
    QFETCH(int, lane);
    QFETCH(int, decision);
    QFETCH(QList<qint64>, seqs);
    TestRoot root;
    writeVehicles(40);
    TFrmVehicleRecords window;
    // The fields are filled before the click; the grid is read straight after it, so the search
    // has to be complete when the click returns.
    window.findChild<QLineEdit*>("edt_plate")->setText(plate);
    window.findChild<QComboBox*>("cb_lane")->setCurrentIndex(lane);
    window.findChild<QComboBox*>("cb_decision")->setCurrentIndex(decision);
    QTest::mouseClick(window.findChild<QPushButton*>("BtnSearch"), Qt::LeftButton);
    QList<qint64> shown;
    for (int row = 0; row < window.model().rowCount(); ++row)
        shown << window.model().recordAt(row).seq;
    QCOMPARE(shown, seqs);
}

void TestVehicleRecords::selectedRecordShowsItsPicturesOrThatTheyAreGone()
{
    TestRoot root;
    savePicture(root, "image/2026-03/07/scene.jpg");
    savePicture(root, "image/2026-03/07/snap1.jpg");
    // Both records get the same four paths, two of which have no file on disk: the close-up and
    // the second snapshot.
    writeVehicles(2, [](LedgerRecord& record) {
        record.pictures = {QStringLiteral("image/2026-03/07/scene.jpg"),
                           QStringLiteral("Log/gone/plate.jpg"),
                           {QStringLiteral("image/2026-03/07/snap1.jpg"), QStringLiteral("image/gone.jpg")}};
    });
    TFrmVehicleRecords window;
    window.show();
    window.findChild<QTableView*>("grid_records")->selectRow(1);
    const auto label = [&window](const char* name) { return window.findChild<QLabel*>(name); };
    QVERIFY(!label("img_scene")->pixmap().isNull());
    QVERIFY(label("img_closeUp")->pixmap().isNull());
    QVERIFY(label("img_closeUp")->text().contains(QStringLiteral("图片缺失")));
    QVERIFY(!label("img_snapshot1")->pixmap().isNull());
    QVERIFY(label("img_snapshot2")->text().contains(QStringLiteral("图片缺失")));
    // A picture that was recorded but is missing keeps its place and says so. The third snapshot
    // was not recorded, so its label is hidden.
    QVERIFY(label("img_snapshot2")->isVisible());
    QVERIFY(!label("img_snapshot3")->isVisible());
    // Side by side: one row, scene left of close-up left of the snapshots.
    QCOMPARE(label("img_scene")->y(), label("img_snapshot2")->y());
    QVERIFY(label("img_scene")->x() < label("img_closeUp")->x());
    QVERIFY(label("img_closeUp")->x() < label("img_snapshot1")->x());
}

void TestVehicleRecords::exportsToTheExcelFolderOffTheWindowThread()
{
    TestRoot root;
    writeVehicles(30);
    TFrmVehicleRecords window;
    window.show();
    // Item 1 is lane A, the even vehicles, which leaves 15 of 30 for the export to respect.
    window.findChild<QComboBox*>("cb_lane")->setCurrentIndex(1);
    QTest::mouseClick(window.findChild<QPushButton*>("BtnSearch"), Qt::LeftButton);
    QSignalSpy finished(&window, &TFrmVehicleRecords::exportFinished);
    for (const char* button : {"BtnExportXlsx", "BtnExportCsv", "BtnExportTaizhang"}) {
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        // Still exporting when the click returns shows that the work is not done inside the
        // button's handler. The spy's wait then runs the event loop so that the finishing signal
        // can arrive.
        QVERIFY(window.exporting());
        QVERIFY(window.findChild<QProgressBar*>("pb_export")->isVisible());
        QVERIFY(window.findChild<QPushButton*>("BtnCancelExport")->isVisible());
        QVERIFY(finished.wait(30000));
        // The spy keeps the signals of all three rounds, so the latest one is the one to look at;
        // its second argument tells success.
        QVERIFY(finished.last().at(1).toBool());
        QVERIFY(!window.findChild<QProgressBar*>("pb_export")->isVisible());
        QVERIFY(window.lastExport().startsWith(root.path("Excel/")));
        // File names carry the time down to the second, so two exports within one second could
        // collide and leave fewer than three files.
        QTest::qWait(1100); // the next export gets a name of its own second
    }
    const QStringList files = QDir(root.path("Excel")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.filter(QRegularExpression("^台账_\\d{8}_\\d{6}\\.xlsx$")).size(), 1);
    const QByteArray csv = root.read("Excel/" + files.filter(".csv").value(0));
    QCOMPARE(csv.count('\n'), 1 + 15); // the header and lane A's vehicles only
}

void TestVehicleRecords::showsTheDirectionAndTheVehicleAsArchived()
{
    TestRoot root;
    // 京A00000 goes in with archive data, 京A00001 goes out without any; newest first puts the
    // second one in row 0.
    writeVehicles(2, [](LedgerRecord& record) {
        const bool first = record.plate.endsWith('0');
        record.direction = QString::fromLatin1(first ? direction::kIn : direction::kOut);
        record.vehicle =
            first ? QJsonObject{{"vin", "LFV2A21K8A3000001"}, {"emissionStage", "国5"}, {"fleet", "顺达车队"}}
                  : ArchiveLookup::notArchived();
    });
    TFrmVehicleRecords window;
    window.search();
    QTRY_COMPARE(window.model().rowCount(), 2);
    // Finds the column by its heading, so the test does not depend on column order. A missing
    // heading comes back as text that the failing comparison then prints.
    const auto cell = [&window](int row, const QString& header) {
        for (int column = 0; column < window.model().columnCount(); ++column)
            if (window.model().headerData(column, Qt::Horizontal).toString() == header)
                return window.model().index(row, column).data().toString();
        return QStringLiteral("no column ") + header;
    };
    QCOMPARE(cell(0, "进出"), QStringLiteral("出")); // newest first
    QCOMPARE(cell(0, "车辆档案"), QStringLiteral("未备案"));
    QCOMPARE(cell(1, "进出"), QStringLiteral("进"));
    QCOMPARE(cell(1, "车辆档案"), QStringLiteral("LFV2A21K8A3000001 · 国5 · 顺达车队"));
}

void TestVehicleRecords::inPlantViewListsWhoIsInside()
{
    TestRoot root;
    writeVehicles(3, [](LedgerRecord& record) {
        // Overrides the refusal that writeVehicles gives 京A00002, so that the three vehicles
        // differ in direction alone.
        record.decision = QString::fromLatin1(decision::kAdmitted);
        record.direction = QString::fromLatin1(record.plate.endsWith('2') ? direction::kOut : direction::kIn);
    });
    TFrmVehicleRecords window;
    window.show();
    TFrmInPlant* inPlant = nullptr;
    // The button may open the dialog modally and not return until it closes. The timer is
    // therefore armed before the click, fires inside the dialog's event loop and accepts it.
    QTimer::singleShot(0, &window, [&] {
        inPlant = window.findChild<TFrmInPlant*>();
        if (inPlant)
            inPlant->accept();
    });
    QTest::mouseClick(window.findChild<QPushButton*>("BtnInPlant"), Qt::LeftButton);
    // A view of its own supplies the table contents. The pointer from the timer is only tested for
    // null later, since that dialog may be gone once the click returns.
    TFrmInPlant view(defaultLedgerPath());
    QCOMPARE(view.table()->rowCount(), 3);
    QCOMPARE(view.table()->item(0, 0)->text(), QStringLiteral("京A00000"));
    QCOMPARE(view.table()->item(0, 3)->text(), QStringLiteral("在厂"));
    QCOMPARE(view.table()->item(2, 0)->text(), QStringLiteral("京A00002"));
    // 京A00002 went out without having come in. It is still listed, marked as an exit without an
    // entry, and not dropped.
    QCOMPARE(view.table()->item(2, 3)->text(), QStringLiteral("无入场记录的出场"));
    QVERIFY(inPlant); // the window's button opened it
}

void TestVehicleRecords::archiveWindowAddsEditsRemovesAndImports()
{
    TestRoot root;
    savePicture(root, QStringLiteral("scan/list.jpg"));
    TFrmVehicleArchive window(defaultLedgerPath(), QStringLiteral("dev-1"));
    window.show();
    QVERIFY(window.width() <= 1280 && window.height() <= 800);
    const auto type = [&window](const char* field, const QString& text) {
        window.findChild<QLineEdit*>(QLatin1String(field))->setText(text);
    };
    // Buttons are found by their caption including the & of the shortcut, so a new caption or
    // shortcut breaks these calls. QFAIL works here because the lambda returns void.
    const auto click = [&window](const QString& text) {
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->text() == text)
                return QTest::mouseClick(button, Qt::LeftButton);
        QFAIL(qPrintable("no button " + text));
    };
    type("plate", QStringLiteral("冀a12345"));
    type("vin", QStringLiteral("LFV2A21K8A3000001"));
    // Taken before the vehicle is added; the document has to show up in the stored row as
    // listPicture.
    QVERIFY(window.takeDocument(0, root.path("scan/list.jpg")));
    click(QStringLiteral("新增(&A)"));
    QCOMPARE(window.table()->rowCount(), 1);
    // A connection of the test's own looks at what the window really stored, not at what it
    // displays.
    VehicleArchive archive;
    QVERIFY(archive.open(defaultLedgerPath()).ok());
    const ArchiveVehicle stored = *archive.find(QStringLiteral("冀A12345"));
    // The plate was typed as 冀a12345 but is stored, and names the document folder, in capitals.
    // The path is kept relative to the program folder, hence root.path for the existence check.
    QVERIFY(stored.listPicture.startsWith(QStringLiteral("archive/冀A12345/随车清单_")));
    QVERIFY(QFile::exists(root.path(stored.listPicture)));
    QVERIFY(!window.findChildren<QLabel*>().isEmpty());

    type("vin", QStringLiteral("LFV2A21K8A300000"));
    click(QStringLiteral("保存修改(&S)"));
    QCOMPARE(window.status(), QStringLiteral("VIN 长度不是 17"));
    // A refused edit leaves the stored VIN as it was, although the form still holds the
    // 16-character one.
    QCOMPARE(archive.find(QStringLiteral("冀A12345"))->vin, stored.vin);

    WriteWholeFile(root.path("bad.csv"), "车牌号码,VIN\n冀B1,LFV2A21K8A30000\n");
    window.importCsv(root.path("bad.csv"));
    QVERIFY(window.status().startsWith(QStringLiteral("未导入任何一行")));
    QVERIFY(window.status().contains(QStringLiteral("第 2 行: VIN 长度不是 17")));

    // findChild without a name returns the first match, so this relies on the search box being the
    // first line edit the window yields.
    auto* search = window.findChild<QLineEdit*>();
    search->setText(QStringLiteral("K8A3"));
    window.search();
    QCOMPARE(window.table()->rowCount(), 1);
    click(QStringLiteral("删除(&D)"));
    QCOMPARE(window.table()->rowCount(), 0);
    // An export with no vehicles left still produces a file. The verify after it shows that
    // adding, removing and the refused steps left chain and archive in agreement.
    QVERIFY(!window.exportXlsx().isEmpty());
    const LedgerVerification verification = LedgerReader().verify();
    QVERIFY2(verification.ok, qPrintable(verification.why));
}

void TestVehicleRecords::fitsTheScreen()
{
    TestRoot root;
    TFrmVehicleRecords window;
    window.show();
    QVERIFY(window.width() <= 1280 && window.height() <= 800);
    // Shrinks the window towards its smallest allowed size, but not below 800x600, where buttons
    // are most likely to be cut off.
    window.resize(window.minimumSizeHint().expandedTo({800, 600}));
    QVERIFY(window.minimumSizeHint().width() <= 1280 && window.minimumSizeHint().height() <= 800);
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        // Buttons shown only at times, such as the one to cancel an export, may have no laid-out
        // position while hidden.
        if (!button->isVisible())
            continue;
        const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(button->objectName()));
    }
}

void TestVehicleRecords::playsTheClipsAndSaysWhichAreGone()
{
    TestRoot root;
    const LedgerRecord record = vehicleWithClips(root);
    QCOMPARE(record.clipResults.size(), 3);
    TFrmVehicleRecords window;
    window.show();
    window.findChild<QTableView*>("grid_records")->selectRow(0);
    const QString clips = window.findChild<QLabel*>("lbl_clips")->text();
    QVERIFY2(clips.contains(QStringLiteral("通道1: 完好")), qPrintable(clips));
    QVERIFY2(clips.contains(QStringLiteral("通道2: 录像缺失")), qPrintable(clips));
    QVERIFY2(clips.contains(QStringLiteral("通道3: 已过保留期")), qPrintable(clips));
    QVERIFY(window.findChild<QPushButton*>("BtnPlayClips")->isEnabled());

    // The player gets the record and the program folder, against which the clips' relative paths
    // are resolved. All three clips are listed, playable or not, and it starts on the first.
    TFrmClipPlayer player(record, root.dir.path());
    player.show();
    QVERIFY(player.width() <= 1280 && player.height() <= 800);
    QCOMPARE(player.clips().size(), 3);
    QCOMPARE(player.currentClip(), 0);
    player.play();
    // Playback starts asynchronously and a position above zero shows that frames are really
    // moving. The division accepts a container length slightly over 4 s: 4040 ms still gives 4.
    QTRY_VERIFY_WITH_TIMEOUT(player.player().position() > 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(player.player().duration() / 1000, qint64(4), 5000);
    player.pause();
    QTRY_COMPARE(player.player().playbackState(), QMediaPlayer::PausedState);
    // Seeking while paused keeps the position still, so it can be compared with 3000; the 200 ms
    // allow for landing on a nearby frame.
    player.seek(3000);
    QTRY_VERIFY(std::abs(player.player().position() - 3000) < 200);
    // Next skips channels 2 and 3, which have no file, and wraps round to index 0.
    QVERIFY(player.nextClip()); // the only playable one again
    QCOMPARE(player.currentClip(), 0);
}

void TestVehicleRecords::verifiesTheEvidenceOfTheSearchOffTheWindowThread()
{
    TestRoot root;
    vehicleWithClips(root);
    TFrmVehicleRecords window;
    window.show();
    QSignalSpy checked(&window, &TFrmVehicleRecords::evidenceChecked);
    QTest::mouseClick(window.findChild<QPushButton*>("BtnVerifyEvidence"), Qt::LeftButton);
    // Still checking when the click returns: the hashing goes on after the handler, and the result
    // travels in the signal.
    QVERIFY(window.checkingEvidence());
    QVERIFY(checked.wait(30000));
    const auto verification = checked.last().at(0).value<EvidenceVerification>();
    QVERIFY(verification.ok()); // nothing changed or lost: the failed clip was never written, the other removed
    QCOMPARE(verification.counts.value(EvidenceState::Removed), 1);
    QCOMPARE(verification.counts.value(EvidenceState::NotWritten), 1);
    QVERIFY(window.findChild<QLabel*>("lbl_status")->text().contains(QStringLiteral("已过保留期 1")));

    QFile clip(root.path(QStringLiteral("video/2026-03/07/20260307100000-0201-京A12345-1.mp4")));
    QVERIFY(clip.open(QIODevice::ReadWrite));
    // Since the size stays equal, only the checksum can tell the difference, and the result must
    // change from ok to one altered clip.
    clip.seek(clip.size() / 2);
    clip.write("x"); // one byte in the middle: same size, other contents
    clip.close();
    QTest::mouseClick(window.findChild<QPushButton*>("BtnVerifyEvidence"), Qt::LeftButton);
    QVERIFY(checked.wait(30000));
    QVERIFY(!checked.last().at(0).value<EvidenceVerification>().ok());
    QVERIFY(window.findChild<QLabel*>("lbl_status")->text().contains(QStringLiteral("已改动 1")));
}

// An export into a deep program folder: "已导出 N 条到 <path>" is longer than the screen is wide.
void TestVehicleRecords::longStatusTextKeepsTheWindowOnTheScreen()
{
    TestRoot root;
    const QString deep = root.path(QStringLiteral("过磅站/") + QString(30, QLatin1Char('x')) + QStringLiteral("/") +
                                   QString(60, QLatin1Char('y')) + QStringLiteral("/doruvura"));
    QVERIFY(QDir().mkpath(deep + QStringLiteral("/Excel")));
    // Set before the ledger is written, so that the writer, the window and the export all start
    // from the same folder.
    setProgramFolder(deep);
    writeVehicles(3);
    TFrmVehicleRecords window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &TFrmVehicleRecords::exportFinished);
    QTest::mouseClick(window.findChild<QPushButton*>("BtnExportCsv"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    // Lets the layout events caused by the new status text run, or the sizes below would still be
    // the old ones.
    QCoreApplication::processEvents();
    auto* status = window.findChild<ElidedLabel*>("lbl_status");
    QCOMPARE(status->text(), QStringLiteral("已导出 3 条到 ") + window.lastExport()); // whole in its tooltip
    // Makes sure the text really is wider than 1280 pixels in this font; otherwise the width
    // checks would prove nothing.
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) > 1280);
    QVERIFY(status->shownText().contains(QStringLiteral("…")));
    QVERIFY2(window.frameGeometry().width() <= 1280, qPrintable(QString::number(window.frameGeometry().width())));
    QVERIFY(window.minimumSizeHint().width() <= 1280);
    for (const char* name : {"BtnSearch", "BtnClose"}) {
        auto* button = window.findChild<QPushButton*>(name);
        const QRect inWindow(button->mapTo(&window, QPoint(0, 0)), button->size());
        QVERIFY2(QRect(0, 0, 1280, 800).contains(inWindow) && window.rect().contains(inWindow), name);
    }
}

// Records of the last second of the "to" minute, up to its last millisecond, are found and exported.
void TestVehicleRecords::timeFilterEndsAtTheLastMillisecondOfItsMinute()
{
    TestRoot root;
    const QDateTime minute(QDate(2026, 3, 7), QTime(10, 0));
    // With both ends of the filter at 10:00, 09:59:59.999 and 10:01:00.000 fall just outside,
    // while 10:00:00.000, 10:00:59.500 and 10:00:59.999 lie inside. That leaves seq 2, 3 and 4.
    const QList<qint64> offsetsMs = {-1, 0, 59'500, 59'999, 60'000}; // seq 1 … 5
    int next = 0;
    writeVehicles(int(offsetsMs.size()), [&](LedgerRecord& record) {
        // The counter is captured by reference and relies on the callback running once per record
        // in append order.
        record.consoleTime = ledgerTimeText(minute.addMSecs(offsetsMs.at(next++)));
    });
    TFrmVehicleRecords window;
    window.findChild<QCheckBox*>("chk_time")->setChecked(true);
    window.findChild<QDateTimeEdit*>("dt_from")->setDateTime(minute);
    window.findChild<QDateTimeEdit*>("dt_to")->setDateTime(minute);
    window.search();
    QList<qint64> shown;
    for (int row = 0; row < window.model().rowCount(); ++row)
        shown << window.model().recordAt(row).seq;
    QCOMPARE(shown, (QList<qint64>{4, 3, 2}));
    QSignalSpy finished(&window, &TFrmVehicleRecords::exportFinished);
    window.startExport(ExportFormat::Csv);
    QVERIFY(finished.wait(30000));
    QFile csv(window.lastExport());
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The header and three records: the export has to use the same upper bound as the grid.
    QCOMPARE(csv.readAll().count('\n'), 1 + 3);
}

void TestVehicleRecords::datePickerSpeaksChineseWhateverTheSystemSays()
{
    TestRoot root;
    // The default is made English first, so Chinese names can only come from installChineseLocale.
    // The window is created after both calls because widgets take up the default locale when
    // constructed.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // LANG=en_US.UTF-8
    installChineseLocale(*qApp);
    TFrmVehicleRecords window;
    for (const char* name : {"dt_from", "dt_to"}) {
        auto* editor = window.findChild<QDateTimeEdit*>(name);
        QCOMPARE(editor->locale().language(), QLocale::Chinese);
        // The popup calendar is a widget of its own, so its month and day names are checked apart
        // from the editor's locale.
        const QLocale picker = editor->calendarWidget()->locale();
        QCOMPARE(picker.monthName(3), QStringLiteral("三月"));
        QCOMPARE(picker.dayName(1, QLocale::ShortFormat), QStringLiteral("周一"));
    }
}

void TestVehicleRecords::manualAdmissionOncePerRefusalAndOnlyWhileRecent_data()
{
    QTest::addColumn<int>("row"); // newest first: 0 the manual record, 1 admitted by it, 2 old, 3 recent
    QTest::addColumn<int>("maxAgeMinutes");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("says");
    QTest::newRow("recent refusal") << 3 << 60 << true << QString();
    // The old refusal is 120 minutes back: too old for a limit of 60, still offered with 180. The
    // label names the limit in force.
    QTest::newRow("refusal older than the setting")
        << 2 << 60 << false << QStringLiteral("记录已超过 60 分钟, 不能在此人工放行");
    QTest::newRow("older refusal, longer setting") << 2 << 180 << true << QString();
    QTest::newRow("admitted by hand before")
        << 1 << 60 << false << QStringLiteral("已人工放行 2026-03-07 10:06:00 原因: 管理员特批");
    QTest::newRow("the manual record itself") << 0 << 60 << false << QString();
}

void TestVehicleRecords::manualAdmissionOncePerRefusalAndOnlyWhileRecent()
{
    QFETCH(int, row);
    QFETCH(int, maxAgeMinutes);
    QFETCH(bool, offered);
    QFETCH(QString, says);
    TestRoot root;
    const QDateTime now(QDate(2026, 3, 7), QTime(10, 10));
    {
        LedgerWriter writer({defaultLedgerPath()});
        LedgerRecord recent = sampleRecord(QStringLiteral("京A00001"), decision::kRefused, reason::kNotCompliant,
                                           QStringLiteral("A"), now.addSecs(-5 * 60));
        LedgerRecord old = sampleRecord(QStringLiteral("京A00002"), decision::kRefused, reason::kNotCompliant,
                                        QStringLiteral("A"), now.addSecs(-2 * 3600));
        LedgerRecord admitted = sampleRecord(QStringLiteral("京A00003"), decision::kUnchecked, reason::kServiceOff,
                                             QStringLiteral("B"), now.addSecs(-6 * 60));
        // The append order fixes the rows: recent is seq 1 and so row 3, old is row 2, admitted
        // row 1 and manual row 0. The older time of the second record does not move it down.
        writer.append(recent);
        writer.append(old);
        // append hands back the id it gave the record. The manual admission points to it through
        // linkedId, so the vehicle has to be appended before the record that lets it in.
        admitted.id = writer.append(admitted).recordId;
        LedgerRecord manual =
            sampleRecord(QStringLiteral("京A00003"), decision::kManual, "", QStringLiteral("B"), now.addSecs(-4 * 60));
        manual.message = QStringLiteral("管理员特批");
        manual.linkedId = admitted.id;
        writer.append(manual);
        QVERIFY(writer.flush(5000));
    }
    // Declared before the window and so destroyed after it, in case the window holds on to the
    // clock. With the time fixed at 10:10 the ages do not depend on when the test runs.
    const FixedClock clock(now);
    TFrmVehicleRecords window;
    window.setClock(clock);
    window.setManualAdmitMinutes(maxAgeMinutes);
    window.show();
    // Clock and limit are set before the row is selected, since the selection is what the button
    // and label are judged by.
    window.findChild<QTableView*>("grid_records")->selectRow(row);
    QCOMPARE(window.findChild<QPushButton*>("BtnManual")->isEnabled(), offered);
    // The button and the selection the window would act on have to agree, so that an enabled
    // button has a record behind it.
    QCOMPARE(window.admissibleSelection().has_value(), offered);
    QCOMPARE(window.findChild<QLabel*>("lbl_manual")->text(), says);
}

// These tests create widgets, so this needs the full QApplication that QTEST_MAIN sets up.
QTEST_MAIN(TestVehicleRecords)
#include "tst_vehicle_records.moc"
