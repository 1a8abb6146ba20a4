#pragma once

#include "ledger/LedgerReader.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>

class QThread;

namespace doruvura {

// The records of a ledger that match a filter, newest first, fetched a page at a time as the
// view scrolls: opening and scrolling cost a page, however many records the ledger holds.
//
// A source that may keep the caller waiting (the site ledger over the network) is read on the
// model's own thread: pages then arrive later, each announced by pageArrived, and the window stays
// usable while the server is slow or unreachable.
class LedgerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPage = 100;
    static constexpr int kDeviceColumn = 1; // the same on every row of this console's own ledger
    using SourceFactory = std::function<std::unique_ptr<LedgerSource>()>;
    enum class Reading { OnCallingThread, OnOwnThread };

    // The source is made on the thread that reads it, at the first page.
    LedgerTableModel(SourceFactory makeSource, Reading reading, QObject* parent = nullptr);
    ~LedgerTableModel() override; // waits for a page being read (bounded by the source's time-outs)

    // Starts over with this filter and fetches its first page.
    void setFilter(const LedgerFilter& filter);
    const LedgerFilter& filter() const { return filter_; }
    const LedgerRecord& recordAt(int row) const { return rows_.at(row); }
    // A page has been asked for and has not arrived yet.
    bool loading() const { return loading_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Why the last page could not be read; empty when it could.
    QString lastError() const { return lastError_; }

signals:
    // A page (or its failure) arrived; first: it is the first page of the current filter.
    void pageArrived(bool first);

private:
    void requestPage();
    void takePage(int generation, const QList<LedgerRecord>& page, const QString& error);

    SourceFactory makeSource_;
    std::unique_ptr<LedgerSource> source_; // made and used on the reading thread only
    std::unique_ptr<QThread> thread_;      // the own thread, when there is one
    QObject* readingContext_ = nullptr;    // lives on the reading thread
    LedgerFilter filter_;
    QList<LedgerRecord> rows_;
    int generation_ = 0; // pages of an earlier filter are dropped when they arrive
    bool loading_ = false;
    bool more_ = false;
    QString lastError_;
};

} // namespace doruvura
