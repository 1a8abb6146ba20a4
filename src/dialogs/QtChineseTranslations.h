#pragma once

class QCoreApplication;

namespace doruvura {

// Loads Qt's own Chinese strings (qtbase_zh_CN from Qt's translations folder), so standard buttons
// and messages read "确定", "取消" like the rest of the console. Returns false, and the console
// goes on in English for those few strings, when the translations are not installed.
bool installQtChineseTranslations(QCoreApplication& application);

} // namespace doruvura
