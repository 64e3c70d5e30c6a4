#pragma once

// The updater's window: the list of files the installation needs, the one-click upgrade with
// its progress display, and the hand-over back to the downloader.

#include "updater/updater_core.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QModelIndex;
class QPainter;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QStyleOptionViewItem;
class QTimer;
class QTreeView;

// A text drawn twice, light and dark one pixel apart, as on the program's progress bars.
class ShadowText
{
public:
    ShadowText(QWidget* parent, const QFont& font, bool captionShadow);
    void setText(const QString& text);
    QString text() const;
    // Left edge at x (or centred on the parent when x < 0), centred vertically.
    void place(int x);

private:
    QLabel* m_light;
    QLabel* m_dark;
    bool m_captionShadow; // captions: the dark copy one pixel up only
    int m_x = -1;
};

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // appDir: the installation folder (with trailing separator), whose "service.ini" is read.
    explicit TForm1(const std::string& appDir, QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate();
    void getinfo();
    void CnButton1Click();
    void StaticText1Click();
    void idhttp_beginwork(std::int64_t announced);
    void idhttp_onwork(std::int64_t count);
    void idhttp_endwork();
    void ListView1AdvancedCustomDrawItem(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const;
    void laymsg(const QString& text, int seconds);
    int GetWidthText(const QString& text) const;
    void TimermsgTimer();

    const std::vector<updater::Tlistdata>& listdata() const { return m_list; }
    // The files the last upgrade could not install, and the reasons in full.
    const std::vector<updater::FailedFile>& failedFiles() const { return m_failed; }
    const std::vector<std::string>& failureReasons() const { return m_reasons; }
    bool busy() const { return m_busy; }
    // The program's entry turns it on: a closed window ends the process within three seconds,
    // whatever it still waits for.
    void setEndsProcessOnClose(bool on) { m_endOnClose = on; }
    int countdown() const { return m_countdown; }
    QString filePercentText() const { return m_percent1->text(); }
    QString overallPercentText() const { return m_percent2->text(); }

    QLabel* Image1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QTreeView* ListView1 = nullptr;
    QLabel* st_allsize = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QPushButton* CnButton1 = nullptr;
    QLabel* Static_status1 = nullptr;
    QLabel* st_st1_va = nullptr;
    QLabel* Static_status2 = nullptr;
    QLabel* st_st2_va = nullptr;
    QLabel* Static_status3 = nullptr;
    QLabel* st_st3_va = nullptr;
    QPushButton* StaticText1 = nullptr;
    QLabel* mypan = nullptr;
    QTimer* Timermsg = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeOnScreen();
    void createControls();
    void createProgressTexts();
    void fillList(const updater::FileList& list);
    void endDownloaders();
    bool startDownloader();
    void setStatus(QLabel* value, const QString& text);

    std::string m_appDir;
    base::ServiceSettings m_settings;
    std::string m_machineId;
    std::vector<updater::Tlistdata> m_list;
    std::int64_t m_total = 0;
    updater::UpgradeProgress m_progress;
    std::vector<updater::FailedFile> m_failed;
    std::vector<std::string> m_reasons;
    QStandardItemModel* m_model = nullptr;
    std::unique_ptr<ShadowText> m_caption1;
    std::unique_ptr<ShadowText> m_percent1;
    std::unique_ptr<ShadowText> m_caption2;
    std::unique_ptr<ShadowText> m_percent2;
    int m_countdown = 0;
    bool m_busy = false;    // a list fetch or an upgrade runs
    bool m_closing = false; // the window was closed while busy: stop the transfers
    bool m_endOnClose = false;
};

namespace updater {

// Loads Qt's own Chinese translations for the standard buttons and boxes; false when the
// translation files are missing.
bool installChineseTranslations(QCoreApplication& app);

} // namespace updater
