#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace doruvura {

// What a dialog's confirm stores, given by its opener: true when it was saved, else false with the
// reason in *error. The dialog closes only after a successful save.
using SettingsSaver = std::function<bool(QString* error)>;

// Runs the saver (no saver: nothing to save). When the save fails the operator is told why and
// false is returned, so that the dialog stays open with what was entered.
bool SaveOnConfirm(QWidget* dialog, const SettingsSaver& saver);

} // namespace doruvura
