#include "foundation/IniFile.h"

#include "foundation/ProgramFolder.h"
#include "foundation/TextCodec.h"
#include "foundation/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace doruvura {

struct IniFile::Data {
    CSimpleIniA ini{false, false, false};
};

IniFile::IniFile(QString path) : path_(std::move(path)), data_(std::make_unique<Data>())
{
    data_->ini.SetUnicode(false);
    data_->ini.SetSpaces(false);
}

IniFile::~IniFile() = default;

bool IniFile::load()
{
    data_->ini.Reset();
    QFile file(path_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray utf8 = decodeFileText(file.readAll()).toUtf8();
    return data_->ini.LoadData(utf8.constData(), static_cast<size_t>(utf8.size())) >= 0;
}

bool IniFile::save()
{
    std::string text;
    if (data_->ini.Save(text) < 0)
        return false;
    if (!ensureFolder(QFileInfo(path_).absolutePath()))
        return false;
    return WriteWholeFile(path_, QByteArrayView(text.data(), qsizetype(text.size())));
}

bool IniFile::contains(const QString& section, const QString& key) const
{
    return data_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr) != nullptr;
}

QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const
{
    const char* stored = data_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return stored ? QString::fromUtf8(stored) : fallback;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value)
{
    data_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(), value.toUtf8().constData());
}

void IniFile::removeSection(const QString& section)
{
    data_->ini.Delete(section.toUtf8().constData(), nullptr, true);
}

} // namespace doruvura
