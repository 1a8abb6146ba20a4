/*
 * Runs the vehicle records window. The fields become a filter in filterOfFields, which search
 * hands to the table model; its pages come back through pageArrived, and the selected row goes to
 * showRecord, which fills the pictures, the clips and the manual admission button. The source list
 * decides between this console's ledger and the site's, and makeModel, sourceFactory and
 * filterOfFields all ask readingSite for that choice. Exports and the evidence check take the
 * model's filter and a source of their own to a worker thread, then post their results back, so
 * that widgets are touched on the window's thread.
 */
#include "dialogs/TFrmVehicleRecords.h"

#include "dialogs/FrmStatistics.h"
#include "dialogs/LedgerTableModel.h"
#include "dialogs/TFrmClipPlayer.h"
#include "dialogs/TFrmInPlant.h"
#include "dialogs/TFrmVehicleArchive.h"
#include "foundation/Clock.h"
#include "foundation/PictureRetention.h"
#include "foundation/ProgramFolder.h"
#include "ledger/LedgerTexts.h"
#include "ledger/SiteReader.h"
#include "ledger/TaizhangExport.h"
#include "ui_TFrmVehicleRecords.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPixmap>
#include <QStandardItemModel>
#include <QThread>

namespace doruvura {
namespace {
// showRecord fills exactly this many panes, so a fifth snapshot of a record would not be shown.
constexpr int kSnapshotPanes = 4;
constexpr int kPictureHeight = 220;
// Follows the order of the addItem calls in the constructor: "本机" is 0 and "全站" is 1. Change both
// together.
constexpr int kSiteChoice = 1; // item of the source list
// Also compared with the text of the device list in filterOfFields, where it means that no device
// is filtered.
const QString kEveryDevice = QStringLiteral("全部设备");
} // namespace

// The order matters. The source list must have its items before setSiteLedger and makeModel read
// it, and the picture labels and clips_ must exist before the first search, because an arriving
// page leads to showRecord, which uses them by index.
TFrmVehicleRecords::TFrmVehicleRecords(const QString& ledgerPath, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmVehicleRecords>()), ledgerPath_(ledgerPath), clock_(&systemClock())
{
    ui_->setupUi(this);
    const QDateTime now = QDateTime::currentDateTime();
    // The search starts on today, 00:00 to 23:59; filterOfFields stretches the last minute to its
    // end.
    ui_->dt_from->setDateTime(QDateTime(now.date(), QTime(0, 0)));
    ui_->dt_to->setDateTime(QDateTime(now.date(), QTime(23, 59)));
    // The filter takes an item's data, not its text, so "全部" carries an empty string.
    ui_->cb_lane->addItem(QStringLiteral("全部"), QString());
    ui_->cb_lane->addItem(QStringLiteral("A"), QStringLiteral("A"));
    ui_->cb_lane->addItem(QStringLiteral("B"), QStringLiteral("B"));
    ui_->cb_decision->addItem(QStringLiteral("全部"), QString());
    // The list shows the wording of decisionText and keeps the ledger's own code as data for the
    // filter.
    for (const char* decision :
         {decision::kAdmitted, decision::kRefused, decision::kUnchecked, decision::kDropped, decision::kManual})
        ui_->cb_decision->addItem(decisionText(QString::fromLatin1(decision)), QString::fromLatin1(decision));

    ui_->cb_source->addItem(QStringLiteral("本机"));
    ui_->cb_source->addItem(QStringLiteral("全站"));
    ui_->cb_device->addItem(kEveryDevice);
    ui_->cb_device->hide();
    // A default address gives "全站" its first state and tooltip through the same code that later
    // takes a real one.
    setSiteLedger({});
    model_ = makeModel();
    ui_->grid_records->horizontalHeader()->setStretchLastSection(true);
    ui_->grid_records->verticalHeader()->hide();

    const QStringList names = {QStringLiteral("img_scene"), QStringLiteral("img_closeUp")};
    // Places 0 and 1 are the scene and the close-up, 2 to 5 the snapshots: i = 2 is named
    // img_snapshot1, i = 5 img_snapshot4. showRecord relies on this order.
    for (int i = 0; i < 2 + kSnapshotPanes; ++i) {
        auto* label = new QLabel(ui_->pictureRow);
        label->setObjectName(i < 2 ? names.at(i) : QStringLiteral("img_snapshot%1").arg(i - 1));
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::StyledPanel);
        label->setMinimumSize(80, 60);
        label->setMaximumHeight(kPictureHeight);
        // Without Ignored, the size of a loaded pixmap would count as the label's size hint and
        // push the layout about with each record.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        ui_->pictureLayout->addWidget(label);
        pictures_ << label;
    }
    clips_ = new QLabel(ui_->pictureRow);
    clips_->setObjectName(QStringLiteral("lbl_clips"));
    clips_->setWordWrap(true);
    clips_->setMaximumWidth(160);
    ui_->pictureLayout->addWidget(clips_);
    ui_->splitter->setSizes({height() - kPictureHeight, kPictureHeight});

    connect(ui_->BtnSearch, &QPushButton::clicked, this, &TFrmVehicleRecords::search);
    connect(ui_->edt_plate, &QLineEdit::returnPressed, this, &TFrmVehicleRecords::search);
    connect(ui_->BtnExportXlsx, &QPushButton::clicked, this, [this] { startExport(ExportFormat::Xlsx); });
    connect(ui_->BtnExportCsv, &QPushButton::clicked, this, [this] { startExport(ExportFormat::Csv); });
    connect(ui_->BtnExportTaizhang, &QPushButton::clicked, this, &TFrmVehicleRecords::startTaizhangExport);
    connect(ui_->BtnInPlant, &QPushButton::clicked, this, &TFrmVehicleRecords::openInPlant);
    connect(ui_->BtnArchive, &QPushButton::clicked, this, &TFrmVehicleRecords::openArchive);
    connect(ui_->BtnCancelExport, &QPushButton::clicked, this, &TFrmVehicleRecords::cancelExport);
    connect(ui_->BtnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->BtnStatistics, &QPushButton::clicked, this, &TFrmVehicleRecords::openStatistics);
    connect(ui_->BtnPlayClips, &QPushButton::clicked, this, &TFrmVehicleRecords::playClips);
    connect(ui_->BtnVerifyEvidence, &QPushButton::clicked, this, &TFrmVehicleRecords::startEvidenceCheck);
    // Checked again on the click: the time allowed for a manual admission may have run out since
    // the button was enabled.
    connect(ui_->BtnManual, &QPushButton::clicked, this, [this] {
        if (const std::optional<LedgerRecord> vehicle = admissibleSelection())
            emit manualAdmissionRequested(*vehicle);
    });
    // activated comes from the user's choice alone, so the setCurrentIndex inside readSite does
    // not call readSite again.
    connect(ui_->cb_source, &QComboBox::activated, this, [this](int index) { readSite(index == kSiteChoice); });
    search();
}

// Both workers hold a plain pointer to this window, and a QThread must not be destroyed while it
// runs, so each one still held is waited for. Results they have posted but that were not yet
// handled are dropped by Qt together with the window.
TFrmVehicleRecords::~TFrmVehicleRecords()
{
    // Null until the first export or evidence check.
    if (cancel_)
        cancel_->store(true);
    for (const std::unique_ptr<QThread>* thread : {&exportThread_, &evidenceThread_})
        if (*thread)
            (*thread)->wait();
}

LedgerFilter TFrmVehicleRecords::filterOfFields() const
{
    LedgerFilter filter;
    filter.plate = ui_->edt_plate->text().trimmed();
    if (ui_->chk_time->isChecked()) {
        filter.from = ui_->dt_from->dateTime();
        // "to" names a minute: every record up to its last millisecond.
        const QDateTime to = ui_->dt_to->dateTime();
        // Seconds are cut off first, then a minute is added and a millisecond taken: 23:59 becomes
        // 23:59:59.999 of the same day.
        filter.to = QDateTime(to.date(), QTime(to.time().hour(), to.time().minute())).addSecs(60).addMSecs(-1);
    }
    const QString device = ui_->cb_device->currentText().trimmed();
    // The hidden device list keeps its last choice, which must not narrow a search in this
    // console's own ledger.
    if (readingSite() && device != kEveryDevice)
        filter.device = device;
    filter.lane = ui_->cb_lane->currentData().toString();
    filter.decision = ui_->cb_decision->currentData().toString();
    return filter;
}

// A model already made keeps the address it was given, since sourceFactory copies it; the new one
// counts from the next readSite or worker run.
void TFrmVehicleRecords::setSiteLedger(const SiteAddress& site)
{
    site_ = site;
    // A combo box filled with addItem has a QStandardItemModel behind it, which allows one item to
    // be disabled.
    auto* items = qobject_cast<QStandardItemModel*>(ui_->cb_source->model());
    items->item(kSiteChoice)->setEnabled(site_.isValid());
    items->item(kSiteChoice)
        ->setToolTip(site_.isValid() ? site_.displayText() : QStringLiteral("未设置站点车辆记录库 (LedgerSiteUrl)"));
}

bool TFrmVehicleRecords::readingSite() const
{
    return ui_->cb_source->currentIndex() == kSiteChoice;
}

// Without a valid address a request for the site changes nothing. The list index is set first
// because makeModel and search both read it back through readingSite.
void TFrmVehicleRecords::readSite(bool site)
{
    if (site && !site_.isValid())
        return;
    ui_->cb_source->setCurrentIndex(site ? kSiteChoice : 0);
    // The old model goes only after makeModel has put the new one into the grid, so the view is
    // not left on a deleted model.
    LedgerTableModel* old = model_;
    model_ = makeModel();
    delete old;
    // Figures and manual admissions are this console's own.
    ui_->BtnStatistics->setEnabled(!site);
    ui_->cb_device->setVisible(site);
    search();
}

// Returns a maker instead of a source, so that each thread can open its own. The address or path
// is captured by copy: a worker does not read the window's members, and a later change of source
// does not reach a run already started.
std::function<std::unique_ptr<LedgerSource>()> TFrmVehicleRecords::sourceFactory() const
{
    if (readingSite())
        return [site = site_]() -> std::unique_ptr<LedgerSource> { return std::make_unique<SiteReader>(site); };
    return [path = ledgerPath_]() -> std::unique_ptr<LedgerSource> { return std::make_unique<LedgerReader>(path); };
}

// The site is read on the model's own thread: a slow or unreachable server never holds the window.
LedgerTableModel* TFrmVehicleRecords::makeModel()
{
    auto* model = new LedgerTableModel(
        sourceFactory(),
        readingSite() ? LedgerTableModel::Reading::OnOwnThread : LedgerTableModel::Reading::OnCallingThread, this);
    // Must be fetched before setModel, which gives the view a new selection model. It is null on
    // the first call, which delete accepts.
    QItemSelectionModel* oldSelection = ui_->grid_records->selectionModel();
    ui_->grid_records->setModel(model);
    delete oldSelection; // the view leaves it to its maker
    ui_->grid_records->setColumnHidden(LedgerTableModel::kDeviceColumn, !readingSite());
    // Connected anew for each model, as the selection model changes with it. With no current row,
    // showRecord gets -1 and empties the panes.
    connect(ui_->grid_records->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showRecord(current.isValid() ? current.row() : -1); });
    // Only the first page selects a row; later ones, fetched by scrolling, leave the selection
    // alone and just add devices and update the count.
    connect(model, &LedgerTableModel::pageArrived, this, [this](bool first) {
        if (first)
            showFirstPage();
        offerDevicesShown();
        updateStatus();
    });
    return model;
}

// Rows are handled when pageArrived comes. The status is set here as well, so that a site search
// still waiting for its first page says it is being read.
void TFrmVehicleRecords::search()
{
    model_->setFilter(filterOfFields());
    updateStatus();
}

// Selecting row 0 makes it current, and that signal calls showRecord. An empty result gives no
// such signal, so the last record is cleared directly.
void TFrmVehicleRecords::showFirstPage()
{
    ui_->grid_records->resizeColumnsToContents();
    if (model_->rowCount() > 0)
        ui_->grid_records->selectRow(0);
    else
        showRecord(-1);
}

// An error goes before everything else, then a first page still under way, then the count: 40 rows
// with more to fetch read "已显示 40 条, 向下滚动显示更多".
void TFrmVehicleRecords::updateStatus()
{
    if (!model_->lastError().isEmpty()) {
        ui_->lbl_status->setText(QStringLiteral("车辆记录无法读取: ") + model_->lastError());
        return;
    }
    if (model_->loading() && model_->rowCount() == 0) { // only the site is read on a thread of its own
        ui_->lbl_status->setText(QStringLiteral("正在读取站点车辆记录库…"));
        return;
    }
    ui_->lbl_status->setText(QStringLiteral("已显示 %1 条%2")
                                 .arg(model_->rowCount())
                                 .arg(model_->canFetchMore({}) ? QStringLiteral(", 向下滚动显示更多") : QString()));
}

// Goes through all rows read so far on each page; findText keeps a device from being added twice.
// Choices are not removed, so after narrowing to one device the others stay choosable.
void TFrmVehicleRecords::offerDevicesShown()
{
    if (!readingSite())
        return;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QString device = model_->recordAt(row).device;
        if (ui_->cb_device->findText(device) < 0)
            ui_->cb_device->addItem(device);
    }
}

// The answer depends on the clock and on what the ledger holds now, so it is worked out on each
// call and not kept. Site records and those that cannot be admitted by hand return early, without
// opening the ledger.
ManualAdmissionCheck TFrmVehicleRecords::manualCheckOf(const LedgerRecord& record) const
{
    if (readingSite() || !admissibleByHand(record))
        return {};
    LedgerReader ledger(ledgerPath_);
    return checkManualAdmission(ledger, record, clock_->now(), manualAdmitMinutes_);
}

// Row -1 stands for no record: an empty one goes through the same steps and so clears what was
// shown. The row is kept in shownRow_ for playClips and admissibleSelection.
void TFrmVehicleRecords::showRecord(int row)
{
    const LedgerRecord record = row >= 0 ? model_->recordAt(row) : LedgerRecord();
    shownRow_ = row;
    const ManualAdmissionCheck manual = manualCheckOf(record);
    ui_->BtnManual->setEnabled(manual.admissible());
    // A refusal says why it cannot be let in by hand; other records need no word.
    ui_->lbl_manual->setText(manual.verdict == ManualAdmissionCheck::Verdict::NotOnALane ? QString() : manual.text());
    // A picture that is gone says whether retention removed it or it went missing.
    const PictureRetention retention(programFolder());
    // Retention is asked by local calendar day: a record stamped 17:30Z belongs to the next day on
    // a console at UTC+8.
    const QDate takenOn = QDateTime::fromString(record.consoleTime, Qt::ISODateWithMs).toLocalTime().date();
    const auto show = [&](QLabel* label, const QString& caption, const QString& relativePath) {
        if (readingSite() && !relativePath.isEmpty()) { // the pictures stay on the gate that took them
            // The text must come last: a QLabel holds either a pixmap or text, and setting one
            // clears the other.
            label->setPixmap({});
            label->setToolTip(relativePath);
            label->setText(caption + QStringLiteral("\n图片保存在设备 ") + record.device);
            return;
        }
        showPicture(label, caption, relativePath, retention.stateOf(relativePath, takenOn));
    };
    show(pictures_.at(0), QStringLiteral("场景"), record.pictures.scene);
    show(pictures_.at(1), QStringLiteral("车牌"), record.pictures.closeUp);
    // With two snapshots, panes 1 and 2 show and 3 and 4 are hidden. With none, value(0) gives an
    // empty path and pane 1 reads "无图片".
    for (int i = 0; i < kSnapshotPanes; ++i) {
        QLabel* pane = pictures_.at(2 + i);
        // The first snapshot pane always shows, the others only when the record has that many.
        pane->setVisible(i == 0 || i < record.pictures.snapshots.size());
        show(pane, QStringLiteral("抓拍%1").arg(i + 1), record.pictures.snapshots.value(i));
    }
    showClips(record);
}

// One clip with a path is enough to enable the player; the others are still listed with their
// state.
void TFrmVehicleRecords::showClips(const LedgerRecord& record)
{
    // The clips stay on the gate that recorded them, as the pictures do.
    const QList<ListedClip> clips = readingSite() ? QList<ListedClip>() : listedClips(record, programFolder());
    QStringList lines;
    bool playable = false;
    for (const ListedClip& clip : clips) {
        lines << QStringLiteral("录像 通道%1: %2").arg(clip.channel).arg(clip.stateText);
        playable = playable || !clip.path.isEmpty();
    }
    clips_->setText(lines.isEmpty() ? QStringLiteral("无录像") : lines.join(QLatin1Char('\n')));
    ui_->BtnPlayClips->setEnabled(playable);
}

void TFrmVehicleRecords::playClips()
{
    if (shownRow_ < 0)
        return;
    TFrmClipPlayer player(model_->recordAt(shownRow_), programFolder(), this);
    player.exec();
}

// A held evidenceThread_ means that a check is running, and a second one is not started. The
// filter is that of the last search, not of fields edited since.
void TFrmVehicleRecords::startEvidenceCheck()
{
    if (evidenceThread_)
        return;
    LedgerFilter filter = model_->filter();
    filter.limit = 0;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    ui_->BtnVerifyEvidence->setEnabled(false);
    ui_->lbl_status->setText(QStringLiteral("正在核验证据…"));
    evidenceThread_.reset(QThread::create([this, cancel = cancel_, makeSource = sourceFactory(), filter] {
        const std::unique_ptr<LedgerSource> source = makeSource();
        EvidenceVerification verification;
        const bool read =
            verifyEvidence(*source, filter, programFolder(), verification, [cancel] { return cancel->load(); });
        // Queued to the window's thread, with the result copied into the call, since the worker's
        // own variables end with it.
        QMetaObject::invokeMethod(
            this, [this, verification, read] { finishEvidenceCheck(verification, read); }, Qt::QueuedConnection);
    }));
    evidenceThread_->start();
}

// Posted by the worker just before its end, so the thread may still be running: wait lets it
// finish before reset destroys it.
void TFrmVehicleRecords::finishEvidenceCheck(const EvidenceVerification& verification, bool readToEnd)
{
    evidenceThread_->wait();
    evidenceThread_.reset();
    ui_->BtnVerifyEvidence->setEnabled(true);
    QStringList problems;
    for (const QJsonValue& value : verification.problems) {
        const QJsonObject problem = value.toObject();
        const EvidenceItem item{problem.value("role").toString(), problem.value("channel").toInt(), {}, {}, {}};
        // The number fills %1, then the three strings fill the rest in one pass, so a percent sign
        // inside one of them is not taken for a place marker.
        problems << QStringLiteral("#%1 %2 %3: %4")
                        .arg(problem.value("seq").toInteger())
                        .arg(problem.value("plate").toString(), evidenceItemName(item),
                             problem.value("state").toString());
    }
    // Judges what was read. A check that stopped early keeps its verdict but is marked "未读完".
    const QString verdict = verification.ok() ? QStringLiteral("证据完好") : QStringLiteral("证据有改动或缺失");
    const QString status =
        QStringLiteral("%1 — %2%3")
            .arg(verdict, verification.summaryText(), readToEnd ? QString() : QStringLiteral(" (未读完)"));
    ui_->lbl_status->setText(status);
    // The first files that are not intact, by record.
    ui_->lbl_status->setToolTip((QStringList{status} + problems.mid(0, 50)).join(QLatin1Char('\n')));
    emit evidenceChecked(verification, readToEnd);
}

// The file itself decides: a picture that loads is shown whatever its state says. When it does not
// load, Expired is kept and every other state is worded as Missing, which covers a file that is
// there but unreadable.
void TFrmVehicleRecords::showPicture(QLabel* label, const QString& caption, const QString& relativePath,
                                     PictureState state)
{
    label->setToolTip(relativePath);
    if (relativePath.isEmpty()) {
        label->setPixmap({});
        label->setText(caption + QStringLiteral("\n无图片"));
        return;
    }
    const QPixmap picture(programPath(relativePath));
    if (picture.isNull()) {
        label->setPixmap({});
        label->setText(caption + QStringLiteral("\n") +
                       pictureStateText(state == PictureState::Expired ? state : PictureState::Missing));
        return;
    }
    label->setText({});
    // Scaled to the label's size at this moment, with a floor for labels not yet laid out: a label
    // of 100x80 counts as 160x120, and a 1920x1080 picture becomes 160x90.
    label->setPixmap(
        picture.scaled(label->size().expandedTo({160, 120}), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Asks the ledger and the clock again, so it can be empty although the button was enabled when the
// record was shown.
std::optional<LedgerRecord> TFrmVehicleRecords::admissibleSelection() const
{
    if (shownRow_ < 0 || readingSite())
        return std::nullopt;
    const LedgerRecord record = model_->recordAt(shownRow_);
    return manualCheckOf(record).admissible() ? std::optional<LedgerRecord>(record) : std::nullopt;
}

// The day comes from the start field even when the time filter is switched off.
void TFrmVehicleRecords::openStatistics()
{
    TFrmStatistics statistics(ledgerPath_, programFolder(), this);
    statistics.setDay(ui_->dt_from->date());
    statistics.setLane(ui_->cb_lane->currentData().toString());
    statistics.exec();
}

// The lambda binds the format, bringing ExportLedger to the Exporter signature that runExport
// shares with the 台账 export.
void TFrmVehicleRecords::startExport(ExportFormat format)
{
    runExport(
        exportFileName(format, QDateTime::currentDateTime()),
        [format](LedgerSource& source, const LedgerFilter& filter, const QString& path,
                 const ExportProgress& progress) { return ExportLedger(source, filter, format, path, progress); });
}

void TFrmVehicleRecords::startTaizhangExport()
{
    const QString name =
        QStringLiteral("台账_%1.xlsx").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    runExport(name, [](LedgerSource& source, const LedgerFilter& filter, const QString& path,
                       const ExportProgress& progress) {
        return ExportTaizhang(source, filter, ExportFormat::Xlsx, path, TaizhangSheets::Range, progress);
    });
}

// One export at a time: a held exportThread_ means one is running. Source and filter are fixed
// here, so searching on or changing the source meanwhile does not alter the file.
void TFrmVehicleRecords::runExport(const QString& fileName, Exporter exporter)
{
    if (exportThread_)
        return;
    const QString path = QDir(exportFolder()).filePath(fileName);
    LedgerFilter filter = model_->filter();
    filter.limit = 0;
    // A new flag for each run, as a cancelled one stays true. The worker shares its ownership.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // A range of 0 to 0 shows a busy bar until the first showProgress sets a real one.
    ui_->pb_export->setRange(0, 0);
    ui_->pb_export->show();
    ui_->BtnCancelExport->show();
    setExportButtonsEnabled(false);
    ui_->lbl_status->setText(QStringLiteral("正在导出到 ") + path);
    // The export reads through a connection of its own on its own thread; the window only hears
    // of its progress.
    exportThread_.reset(QThread::create([this, cancel = cancel_, makeSource = sourceFactory(), filter, exporter, path] {
        const std::unique_ptr<LedgerSource> source = makeSource();
        // Runs on the worker's thread, so it only posts the figures. Returning false asks the
        // export to stop.
        const ExportResult result = exporter(*source, filter, path, [this, cancel](qint64 done, qint64 total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { showProgress(done, total); }, Qt::QueuedConnection);
            return !cancel->load();
        });
        QMetaObject::invokeMethod(
            this, [this, result, path] { finishExport(result, path); }, Qt::QueuedConnection);
    }));
    exportThread_->start();
}

void TFrmVehicleRecords::setExportButtonsEnabled(bool enabled)
{
    for (QPushButton* button : {ui_->BtnExportXlsx, ui_->BtnExportCsv, ui_->BtnExportTaizhang})
        button->setEnabled(enabled);
}

// Opens this console's ledger even while the site's is shown. device_ is empty until setDevice has
// been called.
void TFrmVehicleRecords::openArchive()
{
    TFrmVehicleArchive archive(ledgerPath_, device_, this);
    archive.exec();
}

void TFrmVehicleRecords::openInPlant()
{
    TFrmInPlant inPlant(ledgerPath_, this);
    inPlant.exec();
}

// Only raises the flag; the buttons and the status change when finishExport arrives.
void TFrmVehicleRecords::cancelExport()
{
    if (cancel_)
        cancel_->store(true);
}

// Scaled to thousandths because the bar takes int while the counts are qint64: 250 of 2000 gives
// 125. A total of 0 shows a full bar and avoids the division.
void TFrmVehicleRecords::showProgress(qint64 done, qint64 total)
{
    ui_->pb_export->setRange(0, 1000);
    ui_->pb_export->setValue(total > 0 ? int(done * 1000 / total) : 1000);
    ui_->pb_export->setFormat(QStringLiteral("%1 / %2").arg(done).arg(total));
}

// The worker posts this after its progress calls, and Qt keeps that order, so no late progress
// follows. The thread is released and lastExport_ set before the signal, so that a slot sees
// exporting() false and may start the next export.
void TFrmVehicleRecords::finishExport(const ExportResult& result, const QString& path)
{
    exportThread_->wait();
    exportThread_.reset();
    ui_->pb_export->hide();
    ui_->BtnCancelExport->hide();
    setExportButtonsEnabled(true);
    lastExport_ = result.ok ? path : QString();
    // The path goes in last, so a percent sign in it is not replaced.
    if (result.ok)
        ui_->lbl_status->setText(QStringLiteral("已导出 %1 条到 %2").arg(result.rows).arg(path));
    else if (result.cancelled)
        ui_->lbl_status->setText(QStringLiteral("导出已取消"));
    else
        ui_->lbl_status->setText(QStringLiteral("导出失败: ") + result.error);
    emit exportFinished(path, result.ok);
}

} // namespace doruvura
