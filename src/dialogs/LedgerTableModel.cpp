#include "dialogs/LedgerTableModel.h"

#include <QHash>

namespace doruvura {
namespace {
enum Column { Seq, Time, Lane, Address, Plate, Colour, Decision, Reason, Message, Gates, ColumnCount };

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
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stamp;
}
} // namespace

QString decisionText(const QString& decision)
{
    static const QHash<QString, QString> texts = {{QStringLiteral("admitted"), QStringLiteral("放行")},
                                                  {QStringLiteral("refused"), QStringLiteral("拒绝")},
                                                  {QStringLiteral("unchecked"), QStringLiteral("未查验")},
                                                  {QStringLiteral("dropped"), QStringLiteral("丢弃")},
                                                  {QStringLiteral("manual"), QStringLiteral("人工")}};
    return texts.value(decision, decision);
}

QString reasonText(const QString& reason)
{
    static const QHash<QString, QString> texts = {{QStringLiteral("no-plate"), QStringLiteral("无牌车")},
                                                  {QStringLiteral("exit-lane"), QStringLiteral("出口车道")},
                                                  {QStringLiteral("service-off"), QStringLiteral("查验未启用")},
                                                  {QStringLiteral("no-lane"), QStringLiteral("相机不属车道")},
                                                  {QStringLiteral("camera-offline"), QStringLiteral("相机离线")},
                                                  {QStringLiteral("handoff-full"), QStringLiteral("识别结果积压")},
                                                  {QStringLiteral("not-compliant"), QStringLiteral("未达国五")},
                                                  {QStringLiteral("unknown-vehicle"), QStringLiteral("无此车辆信息")},
                                                  {QStringLiteral("service-error"), QStringLiteral("查验服务出错")}};
    return texts.value(reason, reason);
}

LedgerTableModel::LedgerTableModel(const QString& path, QObject* parent) : QAbstractTableModel(parent), reader_(path) {}

void LedgerTableModel::setFilter(const LedgerFilter& filter)
{
    beginResetModel();
    filter_ = filter;
    filter_.limit = kPage;
    filter_.offset = 0;
    filter_.beforeSeq = 0;
    rows_ = reader_.query(filter_);
    more_ = rows_.size() == kPage;
    endResetModel();
}

int LedgerTableModel::rowCount(const QModelIndex& parent) const
{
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
    case Time:
        return shownTime(r.consoleTime);
    case Lane:
        return r.lane;
    case Address:
        return r.address;
    case Plate:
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
    default:
        return {};
    }
}

QVariant LedgerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList headers = {QStringLiteral("序号"), QStringLiteral("识别时间"), QStringLiteral("车道"),
                                        QStringLiteral("相机"), QStringLiteral("车牌号"),   QStringLiteral("颜色"),
                                        QStringLiteral("决定"), QStringLiteral("原因"),     QStringLiteral("消息"),
                                        QStringLiteral("道闸")};
    return headers.value(section);
}

bool LedgerTableModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && more_;
}

void LedgerTableModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent) || rows_.isEmpty())
        return;
    LedgerFilter next = filter_;
    next.beforeSeq = rows_.last().seq;
    const QList<LedgerRecord> page = reader_.query(next);
    more_ = page.size() == kPage;
    if (page.isEmpty())
        return;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + page.size() - 1));
    rows_ += page;
    endInsertRows();
}

} // namespace doruvura
