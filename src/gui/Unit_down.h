#pragma once

// The download window of the remote assistance tool: fetches one program with progress,
// checks its publisher signature and starts it. Created once at start-up and reused; the
// caller sets the public fields before showing it.

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
namespace gui {
class FlatButton;
}

class TForm_down : public QWidget
{
    Q_OBJECT

public:
    explicit TForm_down(QWidget* parent = nullptr);
    ~TForm_down() override;

    std::string downurl;
    std::string downtofilename;
    std::string subtitle;
    bool isautoopen = false;
    std::string proxyAddress; // the opener's checked proxy for both transfers; empty: none

    void FormCreate();
    void CnButton8Click();
    // The download; true when the file arrived and passed its signature check.
    bool begindown();
    // The transfer into `fname`; true when the whole body was written.
    bool downpic(const std::string& url, const std::string& fname);
    void idhttp_beginwork(std::int64_t length);
    void idhttp_onwork(std::int64_t count);
    void idhttp_endwork();

    QLabel* Image1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr; // percentage, light copy
    QLabel* Label2 = nullptr; // percentage, dark copy on top
    QPlainTextEdit* Memo1 = nullptr;
    gui::FlatButton* CnButton8 = nullptr;
    QLabel* Static_status = nullptr;

private:
    void setPercent(const QString& text);

    std::int64_t m_length = 0;
    std::int64_t m_startSeconds = 0;
    // QProgressBar counts in int: long transfers are shown in units of this many bytes.
    std::int64_t m_unit = 1;
    bool m_busy = false;
};

// The one download window of the program; null until it is created.
extern TForm_down* Form_down;
