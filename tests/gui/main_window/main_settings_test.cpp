// The main window's five settings: what start-up leaves alone, what a click, "保存配置" and
// "选择保存位置" write.

#include "gui/flat_button_ui.h"
#include "gui/main_window/Unit_main.h"
#include "gui/toast_ui.h"
#include "settings/app_globals.h"
#include "settings/settings.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace {

// The settings file's keys and values.
std::map<std::string, std::string> keyValues(const std::string& file)
{
    // A section header such as [Conf] has no equals sign and is left out of the map, and a key
    // that occurs twice keeps its last value.
    std::istringstream in(testsupport::readFile(file));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        // getline cuts at the newline only, so a CRLF file leaves a carriage return on the line.
        // Without this step cjtime=7 would read back as 7 plus that character and the comparisons
        // would fail.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (const auto eq = line.find('='); eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

// Fixture with a throwaway application folder for each test. The settings live in process-wide
// variables, so they go back to their defaults both before and after a test. The window is not
// built in SetUp: a test may first put its own config.ini in place and then call start().
class MainSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::resetToDefaults();
        // The update check at start-up goes to a closed loopback port.
        testsupport::writeOfflineServiceIni(app.dir());
        app.write("config/isfirst.txt", "1");
    }
    void TearDown() override { settings::resetToDefaults(); }

    // The window once its start-up check has been answered, as a user meets it.
    void start()
    {
        form = std::make_unique<TForm_main>(nullptr, app.dir());
        testsupport::waitProcessingEvents([this] { return !form->startupCheckPending(); },
                                          std::chrono::seconds(15));
    }

    // Answers the folder chooser with `folder`, or cancels it when `folder` is empty.
    void answerFolderChooser(const QString& folder)
    {
        // Call this before the click that opens the chooser, because the modal dialog holds up
        // that click until it is answered. The handler runs after this function has returned,
        // hence folder is captured by value.
        testsupport::whenModalOpens([this, folder](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr) {
                modal->close();
                return;
            }
            chooserTitle = dialog->windowTitle();
            if (folder.isEmpty()) {
                QMetaObject::invokeMethod(dialog, "reject");
                return;
            }
            dialog->setDirectory(folder);
            dialog->selectFile(folder);
            // accept() is protected in QFileDialog, so it is invoked by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }

    // Declared before form, so the window is destroyed while its folder still exists.
    testsupport::TempDir app{"vh-mainset"};
    std::unique_ptr<TForm_main> form;
    QString chooserTitle;
};

TEST_F(MainSettingsTest, StartUpSetsTheBoxesWithoutWriting)
{
    // The zeros differ from the ticked boxes of a window without a settings file, so they show
    // that the file was read.
    const std::string stored = "[Conf]\r\nsaveroompath=/srv/x/\r\ncjtime=7\r\niscover=0\r\n"
                               "isaudio=0\r\nisfailert=0\r\n";
    app.write("config/config.ini", stored);
    start();
    EXPECT_FALSE(form->Check_isaudio->isChecked());
    EXPECT_FALSE(form->check_iscover->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("7"));
    // Comparing the whole text also catches a rewrite that keeps the values but changes their
    // order or line endings.
    EXPECT_EQ(testsupport::readFile(app.file("config/config.ini")), stored);
}

TEST_F(MainSettingsTest, UserClickOnABoxWritesAllFiveKeys)
{
    start();
    ASSERT_FALSE(std::filesystem::exists(app.file("config/config.ini")));
    form->LabeledEdit1->setText(QStringLiteral("  /media/视频/ "));
    form->LabeledEdit2->setText(QStringLiteral("abc"));
    for (QCheckBox* box : {form->Check_isaudio, form->check_iscover, form->CheckBox2}) {
        // With the file removed before each click, the five keys read back must come from this
        // click and not from an earlier one.
        std::filesystem::remove(app.file("config/config.ini"));
        // The point 5 pixels from the left edge lands on the tick mark, where the default centre
        // of a wide box could fall beside the caption.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        const auto values = keyValues(ConfigFile);
        EXPECT_EQ(values.size(), 5u) << box->text().toStdString();
        EXPECT_EQ(values.at("saveroompath"), "/media/视频/");
        EXPECT_EQ(values.at("cjtime"), "0");
    }
    const auto values = keyValues(ConfigFile);
    EXPECT_EQ(values.at("isaudio"), "0");
    EXPECT_EQ(values.at("iscover"), "0");
    EXPECT_EQ(values.at("isfailert"), "0");
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("abc")); // the box keeps its text
}

TEST_F(MainSettingsTest, SaveButtonStoresTheTrimmedIntervalAndReports)
{
    start();
    form->LabeledEdit2->setText(QStringLiteral(" 12 "));
    QTest::mouseClick(form->CnButton4, Qt::LeftButton);
    EXPECT_EQ(keyValues(ConfigFile).at("cjtime"), "12");
    EXPECT_EQ(cjtime, 12);
    EXPECT_EQ(form->property("vhLastToast").toString(), QStringLiteral("保存成功"));
}

TEST_F(MainSettingsTest, FailedWriteShowsTheStoreErrorAndNoSuccess)
{
    start();
    // A plain file in the folder's place makes it impossible to create config/config.ini. The swap
    // comes after start(), so only the save meets it.
    std::filesystem::remove_all(app.file("config"));
    app.write("config", "a file where the settings folder should be");
    form->setProperty("vhLastToast", QString());
    form->LabeledEdit2->setText(QStringLiteral("5"));
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->CnButton4Click();
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("config.ini"))) << seen.text.toStdString();
    EXPECT_EQ(form->property("vhLastToast").toString(), QString());
    EXPECT_EQ(cjtime, 5); // the value in memory is the new one
}

TEST_F(MainSettingsTest, ChosenFolderGetsOneTrailingSeparator)
{
    start();
    const std::string folder = app.dir() + "保存";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    struct Case
    {
        QString chosen;
        QString shown;
    };
    // A folder chosen without a trailing slash gains one, while the root already ends in one and
    // must not turn into two slashes.
    const Case cases[] = {
        {QString::fromStdString(folder), QString::fromStdString(folder + "/")},
        {QStringLiteral("/"), QStringLiteral("/")},
    };
    for (const auto& c : cases) {
        answerFolderChooser(c.chosen);
        QTest::mouseClick(form->CnButton5, Qt::LeftButton);
        EXPECT_EQ(chooserTitle, QStringLiteral("请选择路径："));
        EXPECT_EQ(form->LabeledEdit1->text(), c.shown);
        EXPECT_EQ(keyValues(ConfigFile).at("saveroompath"), c.shown.toStdString());
    }
}

TEST_F(MainSettingsTest, CancelledFolderChooserChangesNothing)
{
    start();
    form->LabeledEdit1->setText(QStringLiteral("/before/"));
    answerFolderChooser({});
    form->CnButton5Click();
    // The recorded title proves that the chooser did open, so the unchanged path below is the
    // result of cancelling it.
    EXPECT_EQ(chooserTitle, QStringLiteral("请选择路径："));
    EXPECT_EQ(form->LabeledEdit1->text(), QStringLiteral("/before/"));
    EXPECT_FALSE(std::filesystem::exists(app.file("config/config.ini")));
}

} // namespace
