#pragma once

#include "ledger/LedgerReader.h"

#include <QAbstractTableModel>

namespace doruvura {

// The records of the ledger that match a filter, newest first, fetched a page at a time as the
// view scrolls: opening and scrolling cost a page, however many records the ledger holds.
class LedgerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPage = 100;

    explicit LedgerTableModel(const QString& path, QObject* parent = nullptr);

    // Starts over with this filter and fetches its first page.
    void setFilter(const LedgerFilter& filter);
    const LedgerFilter& filter() const { return filter_; }
    const LedgerRecord& recordAt(int row) const { return rows_.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    QString lastError() const { return reader_.lastError(); }

private:
    LedgerReader reader_;
    LedgerFilter filter_;
    QList<LedgerRecord> rows_;
    bool more_ = false;
};

// The operator's words for a decision and a reason code.
QString decisionText(const QString& decision);
QString reasonText(const QString& reason);

} // namespace doruvura
