#pragma once

class QCoreApplication;

namespace gui {

// Loads Qt's own Chinese translations, so that standard buttons and dialogs ("确定",
// "取消", the folder chooser) speak the program's language. Returns false when the
// translation files are missing; the texts then stay in English.
bool installChineseTranslations(QCoreApplication& app);

} // namespace gui
