// The history window on a real history.db in a temporary installation (offscreen).

#include "base/myfuns.h"
#include "gui/Unit_history.h"
#include "gui/flat_button_ui.h"
#include "gui/main_window/Unit_main.h"
#include "gui/qt_text.h"
#include "gui/toast_ui.h"
#include "history/history_store.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"
#include "settings/app_globals.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Drives the history window through its widgets against an SQLite file and checks labels, rows,
// button states, drawn pixels, the clipboard and what reaches the shell launcher. A test usually
// fills the table first and then shows the window, which loads a page; clicks are given as row and
// column and turned into viewport points. The answer to a message box has to be arranged before
// the action that raises it. A second fixture opens the window from the main window's button, and
// one plain test checks the column arithmetic without a window.
class HistoryWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process paths come first because HistoryDbFile, used on the next line, has to lie in
        // this test's own directory.
        settings::setProcessPaths(app.dir());
        EnsureHistoryTable(HistoryDbFile);
        // Nothing is really opened: the target is noted in `opened` and the caller is told it
        // worked, so tests can count launches and compare their targets.
        platform::setShellLauncher([this](const std::string& target) {
            opened.push_back(target);
            return true;
        });
        form = std::make_unique<TForm_history>();
    }
    void TearDown() override
    {
        form.reset();
        // The launcher set in SetUp captures this fixture, so it is replaced before the fixture is
        // destroyed; otherwise a later launch would call into a dead object.
        platform::setShellLauncher({});
    }

    // Rows 1..n, row i recorded at time 1700000000 + i (so row n is the newest), its folder
    // created on disk. `title` names row i.
    void addRows(int n, const std::function<std::string(int)>& title = {})
    {
        // Writes through its own connection, so no window has to exist or reload. The ASSERT here
        // only leaves this helper, not the calling test, which would then run on with an empty
        // table.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(HistoryDbFile.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,?,?)", -1,
                           &insert, nullptr);
        // One transaction around all inserts gives a single commit instead of one per row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 1; i <= n; ++i) {
            const std::string url = "https://www.douyin.com/video/" + std::to_string(i);
            const std::string name = title ? title(i) : "视频 " + std::to_string(i);
            const std::string path = folderOf(i);
            std::filesystem::create_directories(std::filesystem::u8path(path));
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so the bindings do not depend
            // on strings that live for one turn of the loop.
            sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, 1700000000 + i);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            // The statement has to be reset after each step before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }

    // The trailing slash is part of the stored path, and the Chinese folder name makes every path
    // go through the UTF-8 conversion.
    std::string folderOf(int i) const { return app.dir() + "下载/" + std::to_string(i) + "/"; }

    // The enabled state of the four paging buttons as one value; the defaulted comparison lets a
    // single EXPECT_EQ check them together.
    struct Buttons
    {
        bool first, previous, next, last;
        bool operator==(const Buttons&) const = default;
    };
    Buttons buttons() const
    {
        return {form->Button1->isEnabled(), form->Button2->isEnabled(), form->Button3->isEnabled(),
                form->Button4->isEnabled()};
    }
    int rows() const { return form->ListView1->topLevelItemCount(); }
    QString counter() const { return form->StaticText2->text(); }

    // Left of the column's start by `dx` pixels, in the middle of the row.
    QPoint cellPoint(int row, int column, int dx = 20) const
    {
        // Adds up the widths of the columns before the wanted one and then goes dx further right.
        // With widths 50, 304 and 500, column 3 at dx 20 gives x = 854 + 20 = 874. Horizontal
        // scrolling is not taken into account, so the view has to stand at its left end.
        int left = 0;
        for (int c = 0; c < column; ++c) {
            left += form->ListView1->columnWidth(c);
        }
        const QRect r = form->ListView1->visualItemRect(form->ListView1->topLevelItem(row));
        return {left + dx, r.center().y()};
    }
    void clickCell(int row, int column, int dx = 20)
    {
        // The event goes to the viewport, not to the tree widget itself, because item views take
        // their mouse input there and visualItemRect is given in viewport coordinates.
        QTest::mouseClick(form->ListView1->viewport(), Qt::LeftButton, {},
                          cellPoint(row, column, dx));
    }

    testsupport::TempDir app{"vh-history-ui"};
    std::unique_ptr<TForm_history> form;
    std::vector<std::string> opened;
};

TEST_F(HistoryWindowTest, EmptyHistoryShowsZeroPagesAndDisablesPaging)
{
    form->show();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("历史记录"));
    EXPECT_EQ(form->size(), QSize(1072, 652));
    EXPECT_EQ(form->ListView1->columnWidth(1), 304);
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有0条符合条件的记录"));
    // The page shown is PageIndex + 1, so an empty table reads page 1 of 0.
    EXPECT_EQ(counter(), QStringLiteral("当前1页/共0页"));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(buttons(), (Buttons{false, false, false, false}));
}

// Runs through the edges of a page size of 20: 20 rows are one full page, 21 spill one row onto a
// second, and 45 make three pages with 5 rows on the last. First and previous are enabled away
// from the first page, next and last while a later page exists.
TEST_F(HistoryWindowTest, PagingButtonsFollowThePageAndTheCount)
{
    struct Step
    {
        std::function<void()> action;
        QString counter;
        int rows;
        Buttons buttons;
    };
    struct Case
    {
        int rowCount;
        std::vector<Step> steps;
    };
    // An empty action checks the state right after show(). The other actions capture the fixture
    // and not the window, because `form` is replaced for each case and they must reach the current
    // one.
    const Case cases[] = {
        {20, {{[] {}, QStringLiteral("当前1页/共1页"), 20, {false, false, false, false}}}},
        {21,
         {{[] {}, QStringLiteral("当前1页/共2页"), 20, {false, false, true, true}},
          {[this] { form->Button3->click(); },
           QStringLiteral("当前2页/共2页"),
           1,
           {true, true, false, false}},
          {[this] { form->Button2->click(); },
           QStringLiteral("当前1页/共2页"),
           20,
           {false, false, true, true}}}},
        {45,
         {{[this] { form->Button4->click(); },
           QStringLiteral("当前3页/共3页"),
           5,
           {true, true, false, false}},
          {[this] { form->Button1->click(); },
           QStringLiteral("当前1页/共3页"),
           20,
           {false, false, true, true}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rowCount);
        // A new window and a new file for each case, so neither the page nor the rows carry over.
        // The old window is destroyed before the database file is removed.
        form = std::make_unique<TForm_history>();
        std::filesystem::remove(platform::pathFromUtf8(HistoryDbFile));
        EnsureHistoryTable(HistoryDbFile);
        addRows(c.rowCount);
        form->show();
        EXPECT_EQ(form->StaticText1->text(),
                  QStringLiteral("共有%1条符合条件的记录").arg(c.rowCount));
        for (const auto& step : c.steps) {
            step.action();
            EXPECT_EQ(counter(), step.counter);
            EXPECT_EQ(rows(), step.rows);
            EXPECT_EQ(buttons(), step.buttons);
        }
    }
}

// With 25 rows the first page holds records 25 down to 6 and the second starts at 5. The last
// record is also checked for its address and folder, to show that the fields of a row belong
// together.
TEST_F(HistoryWindowTest, RowsComeNewestFirst)
{
    addRows(25);
    form->show();
    ASSERT_EQ(form->loadedPage().size(), 20u);
    EXPECT_EQ(form->loadedPage().front().title, "视频 25");
    EXPECT_EQ(form->loadedPage().back().title, "视频 6");
    form->Button3->click();
    EXPECT_EQ(form->loadedPage().front().title, "视频 5");
    EXPECT_EQ(form->loadedPage().front().url, "https://www.douyin.com/video/5");
    EXPECT_EQ(form->loadedPage().front().path, folderOf(5));
}

// Row 21 is the newest, so the second page holds only record 1. Once it is deleted, 20 rows make
// one page but PageIndex stays 1: the counter reads page 2 of 1, the list is empty, and first and
// previous stay enabled as the way back to the rows.
TEST_F(HistoryWindowTest, DeletingTheOnlyRowOfTheLastPageKeepsThePage)
{
    addRows(21);
    form->show();
    form->Button3->click();
    ASSERT_EQ(rows(), 1);
    testsupport::SeenMessageBox seen;
    // Arranged before the click, because the click does not return until the box has been
    // answered.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    clickCell(0, 5);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("友情提示"));
    EXPECT_EQ(seen.text, QStringLiteral("确认要删除这条数据吗"));
    EXPECT_EQ(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(CountHistory(HistoryDbFile, ""), 20);
    EXPECT_EQ(form->PageIndex, 1);
    EXPECT_EQ(counter(), QStringLiteral("当前2页/共1页"));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(buttons(), (Buttons{true, true, false, false}));
    form->Button2->click();
    EXPECT_EQ(counter(), QStringLiteral("当前1页/共1页"));
    EXPECT_EQ(rows(), 20);
}

TEST_F(HistoryWindowTest, KeywordWithEnterShowsTheFirstFilteredPage)
{
    // Records 10, 20 and 30 match, which gives three hits on one page with 30 first. The test
    // starts from the second page so that the return to page 0 can be seen.
    addRows(30, [](int i) { return i % 10 == 0 ? "小猫 " + std::to_string(i) : "狗"; });
    form->show();
    form->Button3->click();
    ASSERT_EQ(form->PageIndex, 1);
    form->LabeledEdit1->setText(QStringLiteral("猫"));
    QTest::keyClick(form->LabeledEdit1, Qt::Key_Return);
    EXPECT_EQ(form->PageIndex, 0);
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有3条符合条件的记录"));
    EXPECT_EQ(counter(), QStringLiteral("当前1页/共1页"));
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(form->loadedPage()[0].title, "小猫 30");
}

TEST_F(HistoryWindowTest, NewKeywordThenNextPagePagesTheNewFilter)
{
    // Unfiltered, 60 rows make three pages; the 25 that match make two. Next raises the index to 1
    // and the reload applies the new keyword, so the last 5 matches appear.
    addRows(60,
            [](int i) { return i <= 25 ? "甲" + std::to_string(i) : "乙" + std::to_string(i); });
    form->show();
    form->LabeledEdit1->setText(QStringLiteral("甲")); // no Enter: the box is read at reload
    form->Button3->click();
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有25条符合条件的记录"));
    EXPECT_EQ(counter(), QStringLiteral("当前2页/共2页"));
    ASSERT_EQ(rows(), 5);
    for (const auto& record : form->loadedPage()) {
        // A search backwards from position 0 can only match at position 0, so this tests that the
        // title starts with the character.
        EXPECT_EQ(record.title.rfind("甲", 0), 0u) << record.title;
    }
}

// Columns 0 to 2 only select the row on a single click, 3 opens the folder, 4 opens the address, 5
// asks before deleting and 6 copies the address. Rows run newest first, so of three records row 0
// is record 3, row 1 is record 2 and row 2 is record 1.
TEST_F(HistoryWindowTest, ClicksActByColumn)
{
    addRows(3);
    form->show();
    // A known text in the clipboard shows below that the selecting clicks did not copy anything.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    for (int column : {0, 1, 2}) {
        clickCell(1, column);
        EXPECT_EQ(form->ListView1->currentIndex().row(), 1);
    }
    clickCell(0, 1, 0);  // exactly on the border between columns 0 and 1
    clickCell(0, 3, 50); // on the border between columns 3 and 4
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    clickCell(1, 3);
    clickCell(2, 4);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(std::filesystem::path(opened[0]), std::filesystem::u8path(folderOf(2)));
    EXPECT_EQ(opened[1], "https://www.douyin.com/video/1");

    clickCell(0, 6);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("https://www.douyin.com/video/3"));
    ASSERT_NE(ToastPanel::instance(), nullptr);
    EXPECT_EQ(ToastPanel::instance()->text(), QStringLiteral("复制成功"));
    EXPECT_EQ(ToastPanel::instance()->parentWidget(), form.get());

    testsupport::SeenMessageBox seen;
    // Cancel must leave both the stored rows and the list as they were; the launch count is
    // checked as well, since this click must not open anything.
    testsupport::answerNextMessageBox(QMessageBox::Cancel, &seen);
    clickCell(0, 5);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(CountHistory(HistoryDbFile, ""), 3);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(opened.size(), 2u);

    // A real double click: press and release, then the double click and its release.
    QWidget* viewport = form->ListView1->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, cellPoint(2, 2));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, cellPoint(2, 2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, cellPoint(2, 2));
    // Column 2 does nothing on a single click, so the whole sequence must add exactly one launch:
    // the folder of record 1, from the double click.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(std::filesystem::path(opened[2]), std::filesystem::u8path(folderOf(1)));
}

TEST_F(HistoryWindowTest, NoRowWearsTheFocusColourBeforeOneIsPickedAndMissingFoldersSaySo)
{
    addRows(2);
    // Shown twice because hiding and showing again must not leave a row marked either. The focus
    // is set on purpose: a Qt item view that gains the focus without a current item makes one
    // current by itself.
    for (int showing = 0; showing < 2; ++showing) {
        form->show();
        form->ListView1->setFocus();
        QApplication::processEvents();
        const QImage shot = form->ListView1->viewport()->grab().toImage();
        const QRect row0 = form->ListView1->visualItemRect(form->ListView1->topLevelItem(0));
        // x = 600 lies in the title column, which runs from 354 to 854, and 3 pixels below the
        // row's top is meant to meet background rather than text. The point is scaled because the
        // grabbed image is in device pixels.
        EXPECT_EQ(shot.pixelColor(QPoint(600, row0.top() + 3) * shot.devicePixelRatio()),
                  QColor(Qt::white))
            << "showing " << showing;
        form->hide();
    }

    form->show();
    // Removed after the page was loaded, so the folder has to be looked for at the moment of the
    // click. The other row still opens its folder, which shows that only the missing one is
    // refused.
    std::filesystem::remove_all(std::filesystem::u8path(folderOf(1)));
    clickCell(1, 3); // the oldest row: its folder is gone
    EXPECT_TRUE(opened.empty());
    ASSERT_NE(ToastPanel::instance(), nullptr);
    EXPECT_EQ(ToastPanel::instance()->text(), QStringLiteral("目录不存在"));
    clickCell(0, 3);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(HistoryWindowTest, StoreFailureShowsTheErrorBox)
{
    std::filesystem::remove(platform::pathFromUtf8(HistoryDbFile));
    // SetUp left a valid table, so the file is replaced as a whole. SQLite checks the header when
    // it first reads the file, and this one does not match.
    app.write("history.db", std::string(4096, 'x')); // not a database
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->getlist();
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text, qs("历史记录不可用：文件已损坏（" + HistoryDbFile + "）"));
    EXPECT_EQ(rows(), 0);
}

// A store another program holds locked is told at once, in the program's words, instead of
// freezing the window while it is waited for; "刷新" shows the page once it is free.
TEST_F(HistoryWindowTest, ALockedStoreIsToldAtOnce)
{
    addRows(3);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryDbFile.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once rather than at the first write, so the window meets it on
    // its first read. The rows have to be added before this point.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    // The measured time also covers showing and answering the box. The limit of 3 s lies below the
    // store's wait of 5 s, so sitting through that wait even once would fail the test.
    const auto start = std::chrono::steady_clock::now();
    form->show();
    // The store's own wait for a lock is 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text, qs("历史记录不可用：文件正被其他程序占用（" + HistoryDbFile + "）"));
    EXPECT_EQ(rows(), 0);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    form->Button5->click();
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有3条符合条件的记录"));
}

TEST_F(HistoryWindowTest, RowsAreDrawnByTheWindow)
{
    // Record 22 is the newest and lands in row 0; its 120 extra letters make the title far wider
    // than the 500 pixels of its column.
    addRows(22, [](int i) {
        return i == 22 ? std::string("一个非常长的标题").append(120, 'W')
                       : "视频 " + std::to_string(i);
    });
    form->show();
    // Row 1 is made current before the grab so that one image holds both a plain row and a focused
    // one.
    form->ListView1->setCurrentItem(form->ListView1->topLevelItem(1));
    const QImage shot = form->ListView1->viewport()->grab().toImage();
    const QString file = QStringLiteral(VH_BINARY_DIR "/history_window.png");
    ASSERT_TRUE(form->grab().save(file));

    const QRect row0 = form->ListView1->visualItemRect(form->ListView1->topLevelItem(0));
    const QRect row1 = form->ListView1->visualItemRect(form->ListView1->topLevelItem(1));
    const qreal dpr = shot.devicePixelRatio();
    // Takes coordinates in widget pixels and scales them to the image, so the checks below hold at
    // any display scale.
    auto pixel = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * dpr); };
    EXPECT_EQ(row0.height(), 28);
    EXPECT_EQ(pixel(600, row0.bottom()), QColor(Qt::red));
    EXPECT_EQ(pixel(600, row0.top() + 3), QColor(Qt::white));
    EXPECT_EQ(pixel(600, row1.top() + 3), QColor(255, 241, 197)); // the focused row
    // The folder picture starts 12 pixels right of its cell's left edge.
    const int folderLeft = 50 + 304 + 500;
    bool leftOfPictureBlank = true;
    bool pictureDrawn = false;
    // Stops short of the row's lower edge, where the red line is drawn. Each pixel of the 12 left
    // of the picture must be white, while a single other colour in the next 24 is enough to count
    // as drawn.
    for (int y = row0.top() + 2; y < row0.bottom() - 1; ++y) {
        for (int x = folderLeft; x < folderLeft + 12; ++x) {
            leftOfPictureBlank = leftOfPictureBlank && pixel(x, y) == QColor(Qt::white);
        }
        for (int x = folderLeft + 12; x < folderLeft + 36; ++x) {
            pictureDrawn = pictureDrawn || pixel(x, y) != QColor(Qt::white);
        }
    }
    EXPECT_TRUE(leftOfPictureBlank);
    EXPECT_TRUE(pictureDrawn);
    // The long title ends inside its cell (cut with an ellipsis), leaving a white margin.
    const int titleRight = 50 + 304 + 500;
    EXPECT_EQ(pixel(titleRight - 1, row0.center().y()), QColor(Qt::white));
}

// A title cell shows the stored title trimmed at its ends only: the blanks inside stay.
TEST_F(HistoryWindowTest, CellsKeepTheBlanksInsideTheText)
{
    const char* titles[] = {"spaced title", "spaced   title", "  spaced   title  "};
    addRows(3, [&](int i) { return std::string(titles[i - 1]); });
    form->show();
    QApplication::processEvents();
    const QImage shot = form->ListView1->viewport()->grab().toImage();
    const int titleLeft = form->ListView1->columnWidth(0) + form->ListView1->columnWidth(1);
    // Cuts one title cell out of the image. The cells are equal in size, so comparing two cut-outs
    // compares the drawn text pixel by pixel.
    const auto titleCell = [&](int row) {
        const QRect r = form->ListView1->visualItemRect(form->ListView1->topLevelItem(row));
        const QRect cell(titleLeft, r.top(), form->ListView1->columnWidth(2), r.height());
        const qreal dpr = shot.devicePixelRatio();
        return shot.copy(QRect(cell.topLeft() * dpr, cell.size() * dpr));
    };
    // Newest first: the padded title, the inner blanks, the single blank.
    EXPECT_EQ(titleCell(0), titleCell(1)) << "the ends are trimmed";
    EXPECT_NE(titleCell(1), titleCell(2)) << "the blanks inside are kept";
}

// A store an older release wrote, opened for the first time: the window shows the search
// index being built beside the paging buttons, answers meanwhile, and hides it when done.
TEST_F(HistoryWindowTest, AnOlderStoreIsIndexedWithProgressShown)
{
    std::filesystem::remove(platform::pathFromUtf8(HistoryDbFile));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryDbFile.c_str(), &db), SQLITE_OK);
    // Builds the table by hand, without any search index, instead of calling EnsureHistoryTable.
    // The recursive query creates 30000 rows in one statement, enough for the progress to be seen
    // at work.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE history ([id] INTEGER PRIMARY KEY,[title] VARCHAR "
                           "(255),[url] VARCHAR (500),[path] VARCHAR (255),[addtime] "
                           "bigint(16));"
                           "CREATE INDEX addtimename ON [history]([addtime]);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                           "WHERE i<30000) INSERT INTO history(url,title,path,addtime) "
                           "SELECT 'https://a/'||i,'视频 '||i,'/',1700000000+i FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    form->show();
    EXPECT_TRUE(form->SearchIndexProgress->isVisible());
    EXPECT_EQ(form->SearchIndexProgress->text(), QStringLiteral("建立索引 0%"));
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有30000条符合条件的记录"));
    ASSERT_EQ(rows(), 20);
    EXPECT_EQ(form->loadedPage().front().title, "视频 30000");

    // The deadline only keeps a stuck build from hanging the test; the check after the loop then
    // reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int percent = 0;
    while (form->searchIndexBuilding() && std::chrono::steady_clock::now() < deadline) {
        // Runs the event loop, without which the window could not update its progress label.
        QTest::qWait(2);
        const QString text = form->SearchIndexProgress->text();
        // Cuts the number out from between the five leading characters and the percent sign: a
        // label of 8 characters ending in 42% gives mid(5, 2) = 42. The label must still hold a
        // number after the last step, since it is read once more when the build ends.
        const int shown = text.mid(5, text.size() - 6).toInt();
        EXPECT_GE(shown, percent) << text.toStdString();
        percent = shown;
    }
    QApplication::processEvents();
    EXPECT_FALSE(form->searchIndexBuilding());
    EXPECT_FALSE(form->SearchIndexProgress->isVisible());
    EXPECT_FALSE(history::searchIndexPending(HistoryDbFile));
    // Matches 2999 itself and 29990 to 29999, which makes 11. The leading word and blank in the
    // keyword keep numbers such as 12999 out.
    form->LabeledEdit1->setText(QStringLiteral("视频 2999"));
    form->Button6->click();
    EXPECT_EQ(form->StaticText1->text(), QStringLiteral("共有11条符合条件的记录"));
    EXPECT_EQ(form->loadedPage().front().title, "视频 29999");
}

// The borders lie at the running sums 0, 50, 354, 854, 904, 954, 1004 and 1054, and a point on any
// of them belongs to no column. So 49 is column 0, 50 gives -1 and 51 is column 1; past the last
// border the result is -1 too.
TEST(HistoryColumns, ColumnFromWidthsIsStrictlyInside)
{
    const std::vector<int> widths{50, 304, 500, 50, 50, 50, 50};
    struct Case
    {
        int x;
        int column;
    };
    const Case cases[] = {{0, -1},  {1, 0},    {49, 0},  {50, -1},  {51, 1},    {354, -1},
                          {855, 3}, {904, -1}, {905, 4}, {1053, 6}, {1054, -1}, {2000, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(TForm_history::columnAt(widths, c.x), c.column) << "x " << c.x;
    }
}

// Holds a main window and a history window together, for what depends on both. The main window is
// given the temporary directory, so the files it starts with are written there before it is built.
class HistoryButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::writeOfflineServiceIni(app.dir());
        app.write("config/isfirst.txt", "1");
        main = std::make_unique<TForm_main>(nullptr, app.dir());
        main->Timer_chrome->stop();
        history = std::make_unique<TForm_history>();
    }
    void TearDown() override
    {
        // The history window goes first, while the main window still exists.
        history.reset();
        main.reset();
    }

    testsupport::TempDir app{"vh-history-btn"};
    std::unique_ptr<TForm_main> main;
    std::unique_ptr<TForm_history> history;
};

TEST_F(HistoryButtonTest, ShowsCentredWithoutModalityAndKeepsStateWhenHidden)
{
    for (int i = 0; i < 25; ++i) {
        RecordHistory(HistoryDbFile, "https://www.kuaishou.com/v/" + std::to_string(i), "猫",
                      "/x/");
    }
    // Moved to a chosen place so that the two centres do not agree merely because both windows
    // opened at a default position.
    main->move(100, 80);
    main->show();
    main->Timer_chrome->stop(); // no browser in this test
    QTest::mouseClick(main->CnButton1, Qt::LeftButton);
    ASSERT_TRUE(history->isVisible());
    EXPECT_FALSE(history->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(history->frameGeometry().center(), main->frameGeometry().center());
    EXPECT_EQ(history->StaticText1->text(), QStringLiteral("共有25条符合条件的记录"));

    // A visible window only comes to the front: no reload.
    RecordHistory(HistoryDbFile, "https://www.kuaishou.com/v/new", "狗", "/x/");
    main->CnButton1Click();
    EXPECT_EQ(history->StaticText1->text(), QStringLiteral("共有25条符合条件的记录"));

    // The keyword matches 25 of the 26 records, hence two pages; next goes to the second. Closing
    // only hides the window, so the page and the keyword are still there when the button shows it
    // again.
    history->LabeledEdit1->setText(QStringLiteral("猫"));
    history->Button3->click();
    history->close();
    EXPECT_FALSE(history->isVisible());
    main->CnButton1Click();
    EXPECT_EQ(history->PageIndex, 1);
    EXPECT_EQ(history->LabeledEdit1->text(), QStringLiteral("猫"));
    EXPECT_EQ(history->StaticText2->text(), QStringLiteral("当前2页/共2页"));
}

} // namespace
