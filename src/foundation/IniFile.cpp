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

namespace {
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}
} // namespace

bool IniFile::load(QString* error)
{
    data_->ini.Reset();
    QFile file(path_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, file.errorString());
    const QByteArray utf8 = decodeFileText(file.readAll()).text.toUtf8();
    if (data_->ini.LoadData(utf8.constData(), static_cast<size_t>(utf8.size())) < 0)
        return fail(error, QStringLiteral("not an INI text"));
    return true;
}

bool IniFile::save(QString* error)
{
    std::string text;
    if (data_->ini.Save(text) < 0)
        return fail(error, QStringLiteral("the INI text cannot be made"));
    const QString folder = QFileInfo(path_).absolutePath();
    if (!ensureFolder(folder))
        return fail(error, QStringLiteral("folder cannot be made: ") + folder);
    return WriteWholeFile(path_, QByteArrayView(text.data(), qsizetype(text.size())), error);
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
