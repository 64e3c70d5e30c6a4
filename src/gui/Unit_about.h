#pragma once

// The about window "关于我们": the customer-service code on the left, the developer's text
// with a copy button on the right. Created once at start-up, afterwards shown and hidden.

#include <QWidget>

#include <string>

class QGroupBox;
class QLabel;
namespace gui {
class FlatButton;
}

class TForm_about : public QWidget
{
    Q_OBJECT

public:
    explicit TForm_about(QWidget* parent = nullptr);
    ~TForm_about() override;

    void FormShow();
    // The update check's developer text, shown in Label2; the main window sets it before it
    // shows this window.
    std::string DeveloperText;
    void CnButton8Click();

    QGroupBox* GroupBox1 = nullptr; // "客服信息"
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;       // "微信扫一扫添加客服"
    QGroupBox* GroupBox2 = nullptr; // "开发者信息"
    QLabel* Label2 = nullptr;       // the developer text
    gui::FlatButton* CnButton8 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

// The one about window of the program; null until it is created.
extern TForm_about* Form_about;
