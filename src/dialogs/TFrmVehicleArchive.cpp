/*
 * Edits the vehicle archive: a search fills the table, the current row fills the form, and the
 * buttons hand the form to archive_ as an addition, an edit or a removal. The plate ties these
 * together: the row's first cell finds the record, and a typed plate passes through archiveKey
 * before use. Pictures are copied below the program folder, and the record holds only their
 * relative paths, kept in documents_ meanwhile. Additions, edits, removals and imports end in
 * report, which reloads the table or shows the problems.
 */
#include "dialogs/TFrmVehicleArchive.h"

#include "foundation/ProgramFolder.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace doruvura {
namespace {
// The text fields of the form: object name, label, member.
struct FormField {
    // Becomes the object name of the edit box, by which field() finds it, so it must be unique in
    // the dialog.
    const char* name;
    const char* label;
    QString ArchiveVehicle::*member;
};
// Building, filling and reading the form all loop over this table, so a field added here takes
// part in all three. The order is that of the form's rows.
const FormField kFields[] = {
    {"plate", "车牌号码", &ArchiveVehicle::plate},
    {"plateColour", "车牌颜色", &ArchiveVehicle::plateColour},
    {"vin", "VIN", &ArchiveVehicle::vin},
    {"engineNumber", "发动机号码", &ArchiveVehicle::engineNumber},
    {"registrationDate", "注册日期", &ArchiveVehicle::registrationDate},
    {"fuel", "燃料类型", &ArchiveVehicle::fuel},
    {"vehicleType", "车辆类型", &ArchiveVehicle::vehicleType},
    {"fleet", "车队名称", &ArchiveVehicle::fleet},
    {"goods", "运输货物名称", &ArchiveVehicle::goods},
    {"amount", "运输量", &ArchiveVehicle::amount},
};
// Index 0 belongs to listPicture and 1 to licencePicture, and the same index picks the entry of
// documents_ and previews_. The text is also part of the file name of a copied picture.
const char* const kDocuments[] = {"随车清单", "行驶证"};
constexpr int kPreviewWidth = 200;
constexpr int kPreviewHeight = 140;
} // namespace

TFrmVehicleArchive::TFrmVehicleArchive(QString ledgerPath, QString device, QWidget* parent)
    : QDialog(parent), actor_{std::move(device), QStringLiteral("操作密码已确认")}
{
    setWindowTitle(QStringLiteral("车辆档案"));
    resize(1180, 720);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("车牌号码或 VIN 的一部分"));
    auto* searchButton = new QPushButton(QStringLiteral("查询(&Q)"), this);
    connect(search_, &QLineEdit::returnPressed, this, &TFrmVehicleArchive::search);
    connect(searchButton, &QPushButton::clicked, this, &TFrmVehicleArchive::search);

    table_ = new QTableWidget(0, int(archiveHeaders().size()) - 3, this); // without the picture columns
    table_->setHorizontalHeaderLabels(archiveHeaders().mid(0, table_->columnCount()));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The row is negative when no cell is current, and the form then keeps its content. The record
    // is fetched by the plate in column 0, because the table does not hold the picture paths the
    // form needs.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0)
            if (const auto vehicle = archive_.find(table_->item(row, 0)->text()))
                showVehicle(*vehicle);
    });

    auto* form = new QFormLayout;
    for (const FormField& f : kFields) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(f.name));
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    stage_ = new QComboBox(this);
    // showVehicle selects the stage by its text, so a vehicle without one needs this empty entry.
    stage_->addItem(QString());
    stage_->addItems(emissionStages());
    // Row 5, counted from 0, falls between 注册日期 and 燃料类型. A field added or removed before it in
    // kFields calls for another number here.
    form->insertRow(5, QStringLiteral("排放阶段"), stage_);
    auto* pictures = new QHBoxLayout;
    for (int document = 0; document < 2; ++document) {
        auto* column = new QVBoxLayout;
        auto* preview = new QLabel(this);
        preview->setFixedSize(kPreviewWidth, kPreviewHeight);
        preview->setAlignment(Qt::AlignCenter);
        preview->setFrameShape(QFrame::Box);
        previews_ << preview;
        auto* pick = new QPushButton(QStringLiteral("选择%1…").arg(QString::fromUtf8(kDocuments[document])), this);
        // The index is captured by value, so each button keeps its own after the loop has ended.
        connect(pick, &QPushButton::clicked, this, [this, document] { pickDocument(document); });
        column->addWidget(preview);
        column->addWidget(pick);
        pictures->addLayout(column);
    }
    form->addRow(pictures);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QHBoxLayout;
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"新增(&A)", [this] { addVehicle(); }},
        {"保存修改(&S)", [this] { saveVehicle(); }},
        {"删除(&D)", [this] { removeVehicle(); }},
        {"导入CSV(&I)",
         [this] {
             const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入车辆档案"), QString(),
                                                               QStringLiteral("CSV (*.csv)"));
             // A cancelled file dialog gives an empty path, and nothing is imported.
             if (!path.isEmpty())
                 importCsv(path);
         }},
        {"导出XLSX(&E)", [this] { exportXlsx(); }},
        {"关闭", [this] { reject(); }},
    };
    // connect keeps a copy of each action, so the array may end with the constructor.
    for (const auto& [text, action] : actions) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    }

    auto* top = new QHBoxLayout;
    top->addWidget(search_, 1);
    top->addWidget(searchButton);
    auto* middle = new QHBoxLayout;
    middle->addWidget(table_, 3);
    middle->addLayout(form, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    // When the archive cannot be opened the dialog still appears, with an empty table and the
    // reason in the status line.
    if (const LedgerStatus status = archive_.open(ledgerPath); !status.ok()) {
        status_->setText(QStringLiteral("车辆档案无法打开: ") + status.error);
        return;
    }
    // The name is read from actor_ because the device parameter was moved into it.
    archive_.signWith(SigningKey::defaultKeyFile(), actor_.device);
    search();
}

// Gives null for a name that no edit box bears. The callers use the result unchecked, so pass only
// names from kFields.
QLineEdit* TFrmVehicleArchive::field(const char* name) const
{
    return findChild<QLineEdit*>(QLatin1String(name));
}

QString TFrmVehicleArchive::status() const
{
    return status_->text();
}

void TFrmVehicleArchive::search()
{
    const QList<ArchiveVehicle> vehicles = archive_.search(search_->text());
    table_->setRowCount(int(vehicles.size()));
    for (int row = 0; row < vehicles.size(); ++row) {
        const QStringList cells = archiveCells(vehicles.at(row));
        // Headers and cells are matched by index alone, so archiveHeaders and archiveCells must
        // keep the same order. Setting an item deletes the one it replaces.
        for (int column = 0; column < table_->columnCount(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    status_->setText(QStringLiteral("共 %1 辆").arg(vehicles.size()));
}

// Collects the form into a record without judging it; what the archive objects to comes back
// through report.
ArchiveVehicle TFrmVehicleArchive::formVehicle()
{
    ArchiveVehicle vehicle;
    for (const FormField& f : kFields)
        vehicle.*(f.member) = field(f.name)->text().trimmed();
    // Brought into key form before the lookup below, which must find the stored record under the
    // same plate.
    vehicle.plate = archiveKey(vehicle.plate);
    vehicle.vin = vehicle.vin.toUpper();
    vehicle.emissionStage = stage_->currentText();
    vehicle.listPicture = documents_[0];
    vehicle.licencePicture = documents_[1];
    // The form has no widget for these pictures, so without this step an edit would be handed a
    // record that lacks them.
    if (const auto stored = archive_.find(vehicle.plate))
        vehicle.otherPictures = stored->otherPictures; // kept as they are
    return vehicle;
}

void TFrmVehicleArchive::showVehicle(const ArchiveVehicle& vehicle)
{
    for (const FormField& f : kFields)
        field(f.name)->setText(vehicle.*(f.member));
    stage_->setCurrentText(vehicle.emissionStage);
    // Set before showDocuments, which draws from them. A picture picked but not yet saved gives
    // way to the stored one here.
    documents_[0] = vehicle.listPicture;
    documents_[1] = vehicle.licencePicture;
    showDocuments();
}

void TFrmVehicleArchive::showDocuments()
{
    for (int document = 0; document < 2; ++document) {
        QLabel* preview = previews_.at(document);
        const QPixmap picture(programPath(documents_[document]));
        // An empty path means no picture was given; a path that yields no pixmap means the file is
        // gone or unreadable. The label's text keeps the two cases apart.
        if (documents_[document].isEmpty() || picture.isNull()) {
            preview->setPixmap({});
            preview->setText(QString::fromUtf8(kDocuments[document]) + (documents_[document].isEmpty()
                                                                            ? QStringLiteral("\n无图片")
                                                                            : QStringLiteral("\n图片缺失")));
        } else {
            // Fitted into the label of 200 by 140 with its proportions kept: a picture of 800 by
            // 400 becomes 200 by 100.
            preview->setPixmap(picture.scaled(preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        preview->setToolTip(documents_[document]);
    }
}

void TFrmVehicleArchive::pickDocument(int document)
{
    const QString path = QFileDialog::getOpenFileName(this, QString::fromUtf8(kDocuments[document]), QString(),
                                                      QStringLiteral("图片 (*.jpg *.jpeg *.png)"));
    if (!path.isEmpty())
        takeDocument(document, path);
}

// Copies the picture and points the form at the copy. The record itself changes only when the
// vehicle is added or saved afterwards.
bool TFrmVehicleArchive::takeDocument(int document, const QString& sourcePath)
{
    const QString plate = archiveKey(field("plate")->text());
    // The plate names the folder of the copy, so it has to be known first.
    if (plate.isEmpty()) {
        status_->setText(QStringLiteral("请先填写车牌号码"));
        return false;
    }
    // A new name each time: a record that kept the old picture's path still finds it.
    const QString relative = QStringLiteral("archive/%1/%2_%3.%4")
                                 .arg(plate, QString::fromUtf8(kDocuments[document]),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                                      QFileInfo(sourcePath).suffix().toLower());
    // QFile::copy does not create folders, so this comes before it. It does not overwrite a file
    // either; when it fails, documents_ and the preview stay as they were.
    ensureFolder(QFileInfo(programPath(relative)).absolutePath());
    if (!QFile::copy(sourcePath, programPath(relative))) {
        status_->setText(QStringLiteral("图片无法复制: ") + sourcePath);
        return false;
    }
    documents_[document] = relative;
    showDocuments();
    return true;
}

void TFrmVehicleArchive::report(const ArchiveOutcome& outcome, const QString& done)
{
    if (outcome.ok) {
        // search writes its count to the status line, so the message has to follow it. After a
        // failure there is no new search, and the form keeps what was entered for correction.
        search();
        status_->setText(done);
    } else {
        status_->setText(outcome.problems.join(QLatin1Char('\n')));
    }
}

void TFrmVehicleArchive::addVehicle()
{
    const ArchiveVehicle vehicle = formVehicle();
    report(archive_.add(vehicle, actor_), QStringLiteral("已新增 ") + vehicle.plate);
}

void TFrmVehicleArchive::saveVehicle()
{
    const ArchiveVehicle vehicle = formVehicle();
    report(archive_.edit(vehicle, actor_), QStringLiteral("已保存 ") + vehicle.plate);
}

void TFrmVehicleArchive::removeVehicle()
{
    // Goes by the plate in the form, whichever row is current in the table.
    const QString plate = archiveKey(field("plate")->text());
    report(archive_.remove(plate, actor_), QStringLiteral("已删除 ") + plate);
}

void TFrmVehicleArchive::importCsv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        status_->setText(QStringLiteral("无法读取 %1: %2").arg(path, file.errorString()));
        return;
    }
    // All parsed rows go over in one call, so there is a single outcome for the whole file.
    const ArchiveOutcome outcome = archive_.import(readArchiveCsv(file.readAll()), actor_);
    report(outcome, QStringLiteral("已导入, 变更 %1 辆").arg(outcome.changed));
    // report has just put the problems in the status line; the heading is set in front of them, so
    // the order matters.
    if (!outcome.ok)
        status_->setText(QStringLiteral("未导入任何一行:\n") + status_->text());
}

// Returns the path of the written file, or an empty string when the export failed. The archive
// itself is handed over, not the rows of the last search, and the time in the name keeps exports
// of different seconds apart.
QString TFrmVehicleArchive::exportXlsx()
{
    const QString path =
        QDir(exportFolder())
            .filePath(QStringLiteral("车辆档案_%1.xlsx")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    const ExportResult result = ExportArchive(archive_, ExportFormat::Xlsx, path);
    status_->setText(result.ok ? QStringLiteral("已导出 %1 辆到 %2").arg(result.rows).arg(path)
                               : QStringLiteral("导出失败: ") + result.error);
    return result.ok ? path : QString();
}

} // namespace doruvura
