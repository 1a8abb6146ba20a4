#pragma once

class QCoreApplication;

namespace doruvura {

// Makes the console Chinese throughout, whatever LANG says: the default locale becomes Chinese
// (China), so date pickers name months and days in Chinese, and Qt's own Chinese strings
// (qtbase_zh_CN from Qt's translations folder) are loaded, so standard buttons and messages read
// "确定", "取消". Call before any widget is made. Returns false, and those few Qt strings stay
// English, when the translations are not installed.
bool installChineseLocale(QCoreApplication& application);

} // namespace doruvura
