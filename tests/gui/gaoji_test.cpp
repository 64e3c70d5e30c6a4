#include "base/myfuns.h"
#include "gui/Unit_gaoji.h"
#include "gui/toast_ui.h"
#include "platform/utf8_path.h"
#include "settings/app_globals.h"
#include "settings/settings.h"
#include "support/modal_answer_gui.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class GaojiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::setProcessPaths(app.dir());
        settings::resetToDefaults();
    }
    void TearDown() override { settings::resetToDefaults(); }

    void writeConfig(const std::string& body) { app.write("config/config.ini", "[Conf]\n" + body); }

    std::vector<QCheckBox*> checkedBoxes(TForm_gaoji& form) const
    {
        std::vector<QCheckBox*> checked;
        for (auto* box : form.findChildren<QCheckBox*>()) {
            if (box->isChecked()) {
                checked.push_back(box);
            }
        }
        return checked;
    }

    testsupport::TempDir app{"vh-gaoji"};
};

TEST_F(GaojiTest, FirstStartShowsFormTextsAndDefaultBoxes)
{
    TForm_gaoji form;
    EXPECT_EQ(Form_gaoji, &form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("高级设置"));
    EXPECT_EQ(form.size(), QSize(632, 449));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(form.LabeledEdit1->text(), QStringLiteral("~"));
    EXPECT_EQ(form.Edit2->text(), QStringLiteral("100"));
    EXPECT_EQ(form.LabeledEdit2->text(), QStringLiteral("_"));
    const std::vector<QCheckBox*> expected{form.CheckBox15, form.CheckBox8, form.CheckBox11};
    auto checked = checkedBoxes(form);
    std::sort(checked.begin(), checked.end());
    auto want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(checked, want);
    // The form texts are no settings until the window is saved.
    EXPECT_EQ(datetype, "");
    EXPECT_EQ(autobh, "");
    EXPECT_EQ(glsmall, "");
    EXPECT_EQ(isvideoidstr, "");
    EXPECT_EQ(saveroompath, AppDir + "下载" + base::PathDelim);
    EXPECT_FALSE(std::filesystem::exists(ConfigFile));
}

TEST_F(GaojiTest, StoredNumbersMoveTheBoxesInOneDirectionOnly)
{
    writeConfig("isbatchdel=5\nissitesave=5\nisautoopen=0\nistest=1\nishistory=2\n"
                "datetype=yyyymmdd\nisvideoidstr=#\nautobh=\nvideoquality=1\n");
    saveroompath = "/kept/";
    TForm_gaoji form;
    EXPECT_TRUE(form.CheckBox15->isChecked()); // 5: stays at its default, on
    EXPECT_FALSE(form.CheckBox3->isChecked()); // 5: stays at its default, off
    EXPECT_FALSE(form.CheckBox8->isChecked());
    EXPECT_TRUE(form.CheckBox2->isChecked());
    EXPECT_TRUE(form.CheckBox11->isChecked());
    EXPECT_EQ(isbatchdel, 5);
    EXPECT_EQ(issitesave, 5);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("yyyymmdd"));
    EXPECT_EQ(form.LabeledEdit2->text(), QStringLiteral("#"));
    EXPECT_EQ(form.LabeledEdit1->text(), QStringLiteral("~")); // empty setting: form text
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("兼容"));
    EXPECT_EQ(saveroompath, "/kept/");
}

TEST_F(GaojiTest, SaveWritesAllTwentySixKeysInOrderAndReports)
{
    TForm_gaoji form;
    form.CheckBox3->setChecked(true);
    form.CheckBox15->setChecked(false);
    form.CheckBox9->setChecked(true);
    form.CheckBox14->setChecked(true);
    form.CheckBox16->setChecked(true);
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("最高")); // the default
    form.ComboBox1->setCurrentText(QStringLiteral("兼容"));
    EXPECT_EQ(form.SpinEdit2->value(), 3); // the default
    form.SpinEdit2->setValue(5);
    form.SpinEdit1->setValue(30);
    form.Edit4->setText(QStringLiteral("2024-05-01"));
    form.LabeledEdit1->clear(); // an empty separator is written as an empty value
    form.Edit2->setText(QStringLiteral(" 2048 "));
    QTest::mouseClick(form.but_do, Qt::LeftButton);

    const std::vector<std::string> expected{
        "issitesave=1",
        "isbatchdel=0",
        "istest=0",
        "isdatesave=0",
        "isautobh=0",
        "isautobhpre=0",
        "isshoturl=0",
        "isglsmall=0",
        "isautoopen=1",
        "isautofolder=0",
        "isvideoid=0",
        "isddfolder=0",
        "datetype=yyyy-mm-dd",
        "autobh=",
        "glsmall=2048",
        "isvideoidstr=_",
        "isgpu=1",
        "ishistory=1",
        "isskipdone=0",
        "proxy=",
        "isfixedwait=1",
        "videoquality=1",
        "isjitter=1",
        "parallel=5",
        "listlimit=30",
        "listsince=2024-05-01",
    };
    EXPECT_EQ(testsupport::keyLines(ConfigFile), expected);
    EXPECT_TRUE(std::filesystem::is_directory(platform::pathFromUtf8(LogDir)));
    EXPECT_EQ(isbatchdel, 0);
    EXPECT_EQ(glsmall, "2048");
    EXPECT_EQ(videoquality, 1);
    EXPECT_EQ(isjitter, 1);
    EXPECT_EQ(parallel, 5);
    EXPECT_EQ(listlimit, 30);
    EXPECT_EQ(listsince, "2024-05-01");
    ASSERT_NE(ToastPanel::instance(), nullptr);
    EXPECT_EQ(ToastPanel::instance()->text(), QStringLiteral("配置保存成功"));
    EXPECT_EQ(ToastPanel::instance()->parentWidget(), &form);
    EXPECT_EQ(ToastPanel::instance()->remaining(), 2);
}

TEST_F(GaojiTest, EveryAdvancedKeyIsSavedFromAControl)
{
    TForm_gaoji form;
    for (auto* box : form.findChildren<QCheckBox*>()) {
        box->setChecked(!box->isChecked());
    }
    for (auto* box : form.findChildren<QLineEdit*>()) {
        box->setText(QStringLiteral("v"));
    }
    for (auto* box : form.findChildren<QComboBox*>()) {
        box->setCurrentIndex(1 - box->currentIndex());
    }
    for (auto* box : form.findChildren<QSpinBox*>()) {
        box->setValue(1 - box->value());
    }
    form.Edit3->setText(QStringLiteral("http://v:8080")); // the proxy box takes only addresses
    form.SpinEdit2->setValue(7);
    form.Edit4->setText(QStringLiteral("2024-05-01")); // and the date box only dates
    form.but_doClick();
    const auto lines = testsupport::keyLines(ConfigFile);
    for (const auto& k : settings::keys) {
        if (k.owner != settings::Owner::AdvancedSettings) {
            continue;
        }
        const std::string text = k.name == "proxy"       ? "http://v:8080"
                                 : k.name == "listsince" ? "2024-05-01"
                                                         : "v";
        const int number = k.name == "parallel" ? 7 : 1 - k.defaultValue;
        const std::string value = k.type == settings::Type::Text ? text : std::to_string(number);
        const std::string line = std::string(k.name) + "=" + value;
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// The box is read as every other way in reads the value: an unusable one is refused with its
// reason and nothing is saved; a password is not repeated.
// A list date the batch could not read is refused with the form it should take; nothing is
// saved.
TEST_F(GaojiTest, AListDateThatIsNoDateIsRefusedAndNothingIsSaved)
{
    TForm_gaoji form;
    form.SpinEdit1->setValue(5);
    for (const char* bad : {"2024-5-1", "2024-02-30", "yesterday", " 2024-05-01"}) {
        form.Edit4->setText(QString::fromUtf8(bad));
        testsupport::SeenMessageBox seen;
        testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
        form.but_doClick();
        EXPECT_TRUE(seen.shown) << bad;
        EXPECT_EQ(seen.text, QStringLiteral("日期应为 YYYY-MM-DD 格式：") + QString::fromUtf8(bad))
            << bad;
        EXPECT_FALSE(std::filesystem::exists(ConfigFile)) << bad;
        EXPECT_EQ(listlimit, 0);
    }
}

TEST_F(GaojiTest, UnusableProxyIsRefusedAndNothingIsSaved)
{
    const QString hint = QStringLiteral("（应为 http://主机:端口 或 socks5://主机:端口）");
    const std::pair<const char*, QString> cases[] = {
        {"127.0.0.1:8080", QStringLiteral("代理服务器设置无效：127.0.0.1:8080") + hint},
        {"ftp://h:21", QStringLiteral("代理服务器设置无效：ftp://h:21") + hint},
        {"http://h", QStringLiteral("代理服务器设置无效：http://h") + hint},
        {"socks5://h:0", QStringLiteral("代理服务器设置无效：socks5://h:0") + hint},
        {"http://user:secret@h:8080", QStringLiteral("代理服务器不支持用户名和密码")},
    };
    TForm_gaoji form;
    form.CheckBox13->setChecked(true);
    for (const auto& [bad, message] : cases) {
        form.Edit3->setText(QString::fromUtf8(bad));
        testsupport::SeenMessageBox seen;
        testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
        form.but_doClick();
        EXPECT_TRUE(seen.shown) << bad;
        EXPECT_EQ(seen.text, message) << bad;
        EXPECT_FALSE(std::filesystem::exists(ConfigFile)) << bad;
        EXPECT_EQ(isskipdone, 0);
        EXPECT_EQ(proxy, "");
    }
}

TEST_F(GaojiTest, UsableProxyIsSavedWithoutItsBlanks)
{
    TForm_gaoji form;
    testsupport::SeenMessageBox seen; // a refusal of any of them would be answered here
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    for (const char* good : {" socks5://127.0.0.1:1080 ", "http://[::1]:3128", ""}) {
        form.Edit3->setText(QString::fromUtf8(good));
        form.but_doClick();
        EXPECT_FALSE(seen.shown) << good;
        const std::string stored = base::trim(good);
        EXPECT_EQ(proxy, stored);
        const auto lines = testsupport::keyLines(ConfigFile);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "proxy=" + stored), lines.end()) << good;
    }
}

TEST_F(GaojiTest, EmptyVideoIdBoxKeepsThePreviousSeparator)
{
    writeConfig("isvideoidstr=#\n");
    TForm_gaoji form;
    form.LabeledEdit2->clear();
    form.but_doClick();
    EXPECT_EQ(isvideoidstr, "#");
    const auto lines = testsupport::keyLines(ConfigFile);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "isvideoidstr=#"), lines.end());
}

TEST_F(GaojiTest, DownloadBoxesTakeEffectBeforeSaving)
{
    TForm_gaoji form;
    form.CheckBox15->setChecked(false);
    form.CheckBox2->setChecked(true);
    form.CheckBox8->setChecked(false);
    EXPECT_FALSE(Form_gaoji->batchDeleteChecked());
    EXPECT_TRUE(Form_gaoji->testModeChecked());
    EXPECT_FALSE(Form_gaoji->autoOpenChecked());
    EXPECT_EQ(isbatchdel, 1); // the stored value waits for "保存配置"
}

TEST_F(GaojiTest, UnwritableSettingsFileShowsTheStoreError)
{
    app.write("config", "a file where the settings folder should be");
    TForm_gaoji form;
    if (auto* toast = ToastPanel::instance()) {
        toast->setText({});
    }
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form.but_doClick();
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("config.ini"))) << seen.text.toStdString();
    if (auto* toast = ToastPanel::instance()) {
        EXPECT_NE(toast->text(), QStringLiteral("配置保存成功"));
    }
}

TEST_F(GaojiTest, ControlsStandAtTheirPlaces)
{
    TForm_gaoji form;
    EXPECT_EQ(form.GroupBox1->geometry(), QRect(8, 8, 609, 417));
    EXPECT_EQ(form.but_do->geometry(), QRect(179, 374, 100, 39));
    EXPECT_EQ(form.but_do->text(), QStringLiteral("保存配置"));
    EXPECT_EQ(form.CheckBox11->parentWidget(), &form);
    EXPECT_EQ(form.CheckBox11->pos(), QPoint(179, 324));
    EXPECT_EQ(form.Edit1->width(), 100);
    EXPECT_EQ(form.Edit2->width(), 55);
    EXPECT_EQ(form.LabeledEdit1->width(), 35);
    EXPECT_EQ(form.LabeledEdit2->width(), 35);
    // Every row's controls stay inside their group box.
    for (QGroupBox* page : {form.GroupBox1, form.GroupBox2}) {
        for (auto* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_LE(child->geometry().right(), page->width()) << child->metaObject()->className();
            EXPECT_LE(child->geometry().bottom(), page->height())
                << child->metaObject()->className();
        }
    }
}

// The settings beyond the designed rows are on "更多设置", which the button beside "保存配置"
// shows in the first page's place; "保存配置" stays on both pages.
TEST_F(GaojiTest, SettingsBeyondTheDesignAreOnTheSecondPage)
{
    TForm_gaoji form;
    form.show();
    EXPECT_EQ(form.currentPage(), 0);
    EXPECT_EQ(form.but_more->text(), QStringLiteral("更多设置"));
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("更多设置"));
    EXPECT_EQ(form.GroupBox2->geometry(), form.GroupBox1->geometry());
    for (QWidget* beyond : std::initializer_list<QWidget*>{
             form.CheckBox13, form.Edit3, form.CheckBox14, form.CheckBox16, form.SpinEdit2,
             form.SpinEdit1, form.Edit4}) {
        EXPECT_EQ(beyond->parentWidget(), form.GroupBox2);
        EXPECT_FALSE(beyond->isVisible());
    }
    EXPECT_TRUE(form.CheckBox11->isVisible());

    QTest::mouseClick(form.but_more, Qt::LeftButton);
    EXPECT_EQ(form.currentPage(), 1);
    EXPECT_EQ(form.but_more->text(), QStringLiteral("返回"));
    EXPECT_FALSE(form.GroupBox1->isVisible());
    EXPECT_FALSE(form.CheckBox11->isVisible());
    EXPECT_TRUE(form.CheckBox13->isVisible());
    EXPECT_TRUE(form.Edit3->isVisible());
    EXPECT_TRUE(form.but_do->isVisible());
    EXPECT_EQ(form.Edit3->width(), 200);

    QTest::mouseClick(form.but_more, Qt::LeftButton);
    EXPECT_EQ(form.currentPage(), 0);
    EXPECT_TRUE(form.CheckBox3->isVisible());
    EXPECT_TRUE(form.CheckBox11->isVisible());
}

// A row added to the second page: its caption right-aligned in the captions' column, its
// controls side by side in the controls' column, on the line below the last row.
TEST_F(GaojiTest, ARowAddedToTheSecondPageStandsBelowTheLast)
{
    TForm_gaoji form;
    const auto captionOf = [&](const QString& text) -> QLabel* {
        for (auto* label : form.GroupBox2->findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        return nullptr;
    };
    auto* box = new QCheckBox(QStringLiteral("一个选项"));
    auto* edit = new QLineEdit;
    edit->resize(40, 21);
    const int y = form.addMoreRow(QStringLiteral("新的一行"), {box, edit});

    const QLabel* last = captionOf(QStringLiteral("列表发布日期"));
    const QLabel* caption = captionOf(QStringLiteral("新的一行"));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->geometry(), QRect(20, last->y() + 24, 144, 17));
    EXPECT_EQ(y, caption->y());
    EXPECT_TRUE(caption->alignment() & Qt::AlignRight);
    EXPECT_EQ(box->parentWidget(), form.GroupBox2);
    EXPECT_EQ(box->x(), form.CheckBox13->x());
    EXPECT_LE(std::abs(box->geometry().center().y() - caption->geometry().center().y()), 1);
    EXPECT_EQ(edit->geometry(), QRect(box->geometry().right() + 1 + 8, y - 2, 40, 21));
    form.show();
    form.showPage(1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(edit->isVisible());
}

} // namespace
