#pragma once

// The history window "历史记录": pages through the recorded links newest first, filters them
// by a keyword in the title, and opens, copies or deletes a row. Created once, then only
// shown and hidden; the page and the keyword survive a hide.

#include "history/history_store.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// One row of the loaded page.
struct Tlistdata
{
    std::string id;
    std::string url;
    std::string title;
    std::string path;
    std::string addtime; // not filled by the window
    QPixmap picon;
    QPixmap delicon;
    QPixmap copyicon;
};

class TForm_history : public QWidget
{
    Q_OBJECT

public:
    explicit TForm_history(QWidget* parent = nullptr);
    ~TForm_history() override;

    // Column of the list under a horizontal position in the list's client area, from the
    // column widths: strictly inside a column, or -1 (on a border or past the last column).
    static int columnAt(const std::vector<int>& widths, int x);

    void FormCreate();
    void getlist();
    void setbutton();
    void mydel(const std::string& id);

    void Button1Click();         // "首页"
    void Button2Click();         // "上一页"
    void Button3Click();         // "下一页"
    void Button4Click();         // "尾页"
    void Button5Click();         // "刷新"
    void Button6Click();         // "查询"
    void LabeledEdit1KeyPress(); // Enter in the keyword box
    void FlClick(int x);         // a click on a row at this position of the list
    void FldbClick();

    const std::vector<Tlistdata>& loadedPage() const { return m_page; }

    std::int64_t PageIndex = 0;
    std::int64_t PageSize = 20;
    std::int64_t MatchCount = 0;
    std::int64_t PageCount = 0;

    // Controls, by their designer names.
    QTreeWidget* ListView1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    QPushButton* Button6 = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QPushButton* Button5 = nullptr;

    // Folder (0), delete (1) and copy (2), 24 x 24.
    std::array<QPixmap, 3> ImageList1;

    // "建立索引 n%" while the search index takes in the rows of an older store.
    QLabel* SearchIndexProgress = nullptr;
    bool searchIndexBuilding() const { return m_indexBuild.joinable() && !m_indexDone; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildLayout();
    std::vector<int> columnWidths() const;
    const Tlistdata* selectedRecord() const;
    void showError(const std::exception& e);
    void openFolder(const std::string& path);

    void startSearchIndex();
    void showSearchIndexProgress(const history::IndexProgress& progress);
    void endSearchIndex();

    std::vector<Tlistdata> m_page;
    history::PageCursor m_cursor; // of the page shown
    int m_pressX = -1;
    // Filled on a thread of its own, so the window answers meanwhile (keywords read by LIKE
    // until it is done); stopped between two steps when the window goes.
    std::thread m_indexBuild;
    std::atomic<bool> m_stopIndex{false};
    std::atomic<bool> m_indexDone{false};
};

// The one history window of the program; null until it is created.
extern TForm_history* Form_history;
