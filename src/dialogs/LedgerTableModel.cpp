/*
 * Feeds a table view with ledger records page by page, reading them on a thread of its own or on
 * the caller's. setFilter() empties the model and asks for the first page; fetchMore() asks for
 * the next ones as the view needs them. requestPage() sends copies of the filter and last row to
 * the reading side, and takePage() appends the result on the model's thread. Only the reading side
 * uses source_, while rows_ and the flags stay with the model, so no lock is needed.
 */
#include "dialogs/LedgerTableModel.h"

#include "ledger/LedgerTexts.h"

#include <QHash>
#include <QThread>

#include <optional>

namespace doruvura {
namespace {
// The order is that of the header texts in headerData(); a new column needs its place in both and
// a case in data().
enum Column {
    Seq,
    Device,
    Time,
    Lane,
    Address,
    Plate,
    Colour,
    Decision,
    Reason,
    Message,
    Direction,
    Vehicle,
    Gates,
    ColumnCount
};
static_assert(Device == LedgerTableModel::kDeviceColumn);

// The vehicle as the archive held it at the decision: "未备案", or its VIN, stage, fleet and goods.
QString vehicleSummary(const QJsonObject& vehicle)
{
    if (vehicle.contains(QLatin1String("status")))
        return vehicle.value("status").toString();
    QStringList parts;
    for (const char* key : {"vin", "emissionStage", "registrationDate", "fleet", "goods"}) {
        const QString part = vehicle.value(QLatin1String(key)).toString();
        // Empty fields are skipped, so no separator stands without a value beside it.
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QStringLiteral(" · "));
}

QString directionText(const QString& direction)
{
    if (direction == QLatin1String(direction::kIn))
        return QStringLiteral("进");
    // A direction that is neither in nor out leaves the cell blank.
    return direction == QLatin1String(direction::kOut) ? QStringLiteral("出") : QString();
}

QString gatesSummary(const QList<GateResult>& gates)
{
    QStringList parts;
    for (const GateResult& gate : gates)
        parts << gate.address + (gate.ok ? QStringLiteral(" ✓") : QStringLiteral(" ✗"));
    return parts.join(QStringLiteral(", "));
}

QString shownTime(const QString& stamp)
{
    const QDateTime at = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    // A stamp that cannot be parsed is shown as it was stored.
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stamp;
}
} // namespace

LedgerTableModel::LedgerTableModel(SourceFactory makeSource, Reading reading, QObject* parent)
    : QAbstractTableModel(parent), makeSource_(std::move(makeSource))
{
    if (reading == Reading::OnCallingThread) {
        // With the model itself as context, the calls in requestPage() run directly and the page
        // is there when setFilter() returns.
        readingContext_ = this;
        return;
    }
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("ledger-records"));
    // Created without a parent, because an object with a parent cannot move to another thread. It
    // is deleted when the thread finishes.
    readingContext_ = new QObject;
    readingContext_->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::finished, readingContext_, &QObject::deleteLater);
    thread_->start();
}

LedgerTableModel::~LedgerTableModel()
{
    if (!thread_)
        return;
    // The source's connection belongs to the reading thread: it is closed there, after any page
    // being read.
    QMetaObject::invokeMethod(readingContext_, [this] {
        source_.reset();
        QThread::currentThread()->quit();
    });
    // The queued call uses this object, so the destructor must not go on before the thread has
    // ended.
    thread_->wait();
}

void LedgerTableModel::setFilter(const LedgerFilter& filter)
{
    beginResetModel();
    filter_ = filter;
    // Paging belongs to the model: whatever limit, offset or start the caller's filter carried is
    // replaced.
    filter_.limit = kPage;
    filter_.offset = 0;
    filter_.beforeSeq = 0;
    rows_.clear();
    more_ = false;
    // Makes a page still being read for the old filter recognisable, so takePage() drops it.
    ++generation_;
    endResetModel();
    // Comes after endResetModel(), because on the calling thread the page arrives within this call
    // and its row insertion must not fall inside the reset.
    requestPage();
}

// Reads the page after the last row on the reading thread; the page comes back to this model's
// thread. Both hops are direct calls when the model reads on the calling thread.
void LedgerTableModel::requestPage()
{
    // Set before the call: in direct mode takePage() clears it before requestPage() returns, and
    // setting it later would block further pages.
    loading_ = true;
    lastError_.clear();
    // A copy of the last row, since rows_ must not be touched from the reading thread. No value
    // means start with the first page.
    const std::optional<LedgerRecord> after =
        rows_.isEmpty() ? std::nullopt : std::optional<LedgerRecord>(rows_.last());
    QMetaObject::invokeMethod(readingContext_, [this, generation = generation_, filter = filter_, after] {
        // The source is created on first use, so that it comes into being on the thread that reads
        // from it.
        if (!source_)
            source_ = makeSource_();
        const QList<LedgerRecord> page = source_->readPage(filter, after ? &*after : nullptr, kPage, 0);
        const QString error = source_->lastError();
        QMetaObject::invokeMethod(this, [this, generation, page, error] { takePage(generation, page, error); });
    });
}

void LedgerTableModel::takePage(int generation, const QList<LedgerRecord>& page, const QString& error)
{
    // After two quick filter changes the page of generation 1 arrives while generation_ is 2 and
    // is ignored; loading_ stays set, because the page of generation 2 is still on its way.
    if (generation != generation_)
        return;
    const bool first = rows_.isEmpty();
    loading_ = false;
    lastError_ = error;
    // A full page suggests more. If the records end exactly at a page boundary, one further read
    // returns an empty page and ends the paging; an error ends it too, until the next setFilter().
    more_ = error.isEmpty() && page.size() == kPage;
    // An empty page must not announce an insertion, as its last row would lie before its first.
    // With 200 rows, a page of 50 is announced as 200 to 249.
    if (!page.isEmpty()) {
        beginInsertRows({}, int(rows_.size()), int(rows_.size() + page.size() - 1));
        rows_ += page;
        endInsertRows();
    }
    // Sent for empty and failed pages as well, so a listener learns that the read is over.
    emit pageArrived(first);
}

int LedgerTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int LedgerTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LedgerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || role != Qt::DisplayRole)
        return {};
    const LedgerRecord& r = rows_.at(index.row());
    switch (index.column()) {
    case Seq:
        return r.seq;
    case Device:
        return r.device;
    case Time:
        return shownTime(r.consoleTime);
    case Lane:
        return r.lane;
    case Address:
        return r.address;
    case Plate:
        // Both plates appear when the lookup used a different one from the one recorded; otherwise
        // the recorded one stands alone.
        return r.queriedPlate.isEmpty() || r.queriedPlate == r.plate ? r.plate
                                                                     : r.plate + QStringLiteral(" → ") + r.queriedPlate;
    case Colour:
        return r.colour;
    case Decision:
        return decisionText(r.decision);
    case Reason:
        return reasonText(r.reason);
    case Message:
        return r.message;
    case Gates:
        return gatesSummary(r.gates);
    case Direction:
        return directionText(r.direction);
    case Vehicle:
        return vehicleSummary(r.vehicle);
    default:
        return {};
    }
}

QVariant LedgerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and the other roles keep the defaults of the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList headers = {QStringLiteral("序号"), QStringLiteral("设备"), QStringLiteral("识别时间"),
                                        QStringLiteral("车道"), QStringLiteral("相机"), QStringLiteral("车牌号"),
                                        QStringLiteral("颜色"), QStringLiteral("决定"), QStringLiteral("原因"),
                                        QStringLiteral("消息"), QStringLiteral("进出"), QStringLiteral("车辆档案"),
                                        QStringLiteral("道闸")};
    return headers.value(section);
}

bool LedgerTableModel::canFetchMore(const QModelIndex& parent) const
{
    // While a page is under way the answer is no; otherwise the same last row would be sent twice
    // and its page appended twice.
    return !parent.isValid() && more_ && !loading_;
}

void LedgerTableModel::fetchMore(const QModelIndex& parent)
{
    // Checked again here, so a call made without asking canFetchMore() first does no harm.
    if (canFetchMore(parent))
        requestPage();
}

} // namespace doruvura
