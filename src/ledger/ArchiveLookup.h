#pragma once

#include <QJsonObject>
#include <QString>

namespace doruvura {

// The gate's look-up in the vehicle archive: the fields a record keeps of its vehicle at the
// moment of the decision. Safe from any thread (each thread reads through its own connection).
class ArchiveLookup {
public:
    explicit ArchiveLookup(QString ledgerPath) : path_(std::move(ledgerPath)) {}

    // The vehicle's archive fields, {"status": "未备案"} when its plate is not in the archive, or
    // an empty object when the archive cannot be read (the record then says nothing about it).
    QJsonObject fieldsOf(const QString& plate) const;

    static QJsonObject notArchived();

private:
    QString path_;
};

} // namespace doruvura
