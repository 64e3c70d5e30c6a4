// The main window's own settings: the save path, the batch interval and three check boxes.

#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "download/output_layout.h"
#include "gui/qt_text.h"
#include "platform/utf8_path.h"
#include "session/run_options.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <exception>
#include <filesystem>

session::RunOptions TForm_main::runOptions() const
{
    return session::runOptionsFrom(settings::snapshot(), {AppDir, LogDir, HistoryDbFile},
                                   session::processEnvironment());
}

bool TForm_main::saveinfo()
{
    // Files go where the user chose or nowhere: a path that cannot be made or written is
    // refused instead of being swapped for another folder.
    const QString path = LabeledEdit1->text().trimmed();
    if (!path.isEmpty() && !download::saveFolderWritable(path.toStdString())) {
        QMessageBox::warning(this, QApplication::applicationDisplayName(),
                             QStringLiteral("保存路径无法写入：") + path);
        return false;
    }
    settings::Inputs in;
    in.texts = {{"saveroompath", LabeledEdit1->text().toStdString()},
                {"cjtime", LabeledEdit2->text().toStdString()}};
    in.checks = {{"iscover", check_iscover->isChecked()},
                 {"isaudio", Check_isaudio->isChecked()},
                 {"isfailert", CheckBox2->isChecked()}};
    settings::takeInputs(settings::Owner::MainWindowSettings, in);
    try {
        settings::saveMainWindowSettings(ConfigFile);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QApplication::applicationDisplayName(),
                              QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

void TForm_main::CnButton4Click()
{
    if (saveinfo()) {
        toast(QStringLiteral("保存成功"), 2);
    }
}

// The folder in the save-path box when it exists, else the user's home folder.
QString TForm_main::chooserStartFolder() const
{
    const std::string typed = base::trim(ss(LabeledEdit1->text()));
    if (!typed.empty() && std::filesystem::is_directory(platform::pathFromUtf8(typed)))
        return qs(typed);
    return QDir::homePath();
}

void TForm_main::CnButton5Click()
{
    QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("请选择路径："), chooserStartFolder(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return;
    }
    folder = QDir::toNativeSeparators(folder);
    if (!folder.endsWith(QDir::separator())) {
        folder += QDir::separator();
    }
    LabeledEdit1->setText(folder);
    saveinfo();
}

// The three boxes are connected through their clicked() signal, which only a user's click
// (mouse or keyboard) emits: setting them at start-up writes nothing.
void TForm_main::Check_isaudioClick()
{
    saveinfo();
}

void TForm_main::check_iscoverClick()
{
    saveinfo();
}

void TForm_main::CheckBox2Click()
{
    saveinfo();
}
