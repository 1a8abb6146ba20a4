/*
 * Sets the default locale, then installs Qt's Chinese strings.
 */
#include "dialogs/QtChineseTranslations.h"

#include "foundation/LogFiles.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace doruvura {

bool installChineseLocale(QCoreApplication& application)
{
    // Done before the load, so dates turn Chinese even when the strings are not found.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        WriteErrorLog(QStringLiteral("Qt 中文翻译 qtbase_zh_CN 未找到"));
        return false;
    }
    translator->setParent(&application); // lives as long as the application
    // The application owns the translator as its parent, so the unique_ptr must let go of it.
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace doruvura
