#include "gui/Unit_about.h"

#include "gui/flat_button_ui.h"
#include "gui/toast_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QShowEvent>

TForm_about* Form_about = nullptr;

TForm_about::TForm_about(QWidget* parent) : QWidget(parent, Qt::Window)
{
    Form_about = this;
    setWindowTitle(QStringLiteral("关于我们"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setFont(gui::formFont());
    setFixedSize(547, 288);

    GroupBox1 = new QGroupBox(QStringLiteral("客服信息"), this);
    GroupBox1->setGeometry(7, 5, 219, 273);
    Image1 = new QLabel(GroupBox1);
    Image1->setGeometry(14, 24, 190, 190);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/vidharbor/service_code.png")));
    Label1 = new QLabel(QStringLiteral("微信扫一扫添加客服"), GroupBox1);
    Label1->setGeometry(14, 226, 190, 20);
    Label1->setAlignment(Qt::AlignCenter);

    GroupBox2 = new QGroupBox(QStringLiteral("开发者信息"), this);
    GroupBox2->setGeometry(232, 5, 302, 273);
    Label2 = new QLabel(QStringLiteral("Vidharbor 由 Vidharbor 软件工作室开发并维护。"), GroupBox2);
    Label2->setGeometry(12, 20, 279, 242);
    Label2->setTextFormat(Qt::PlainText); // the service's text, never markup
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont textFont = font();
    textFont.setPixelSize(13);
    Label2->setFont(textFont);
    CnButton8 = new gui::FlatButton(QStringLiteral("复制"), gui::FaceBlue, GroupBox2);
    CnButton8->setGeometry(302 - 60 - 8, 273 - 18 - 8, 60, 18);
    connect(CnButton8, &QPushButton::clicked, this, &TForm_about::CnButton8Click);
}

TForm_about::~TForm_about()
{
    if (Form_about == this)
        Form_about = nullptr;
}

void TForm_about::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

void TForm_about::FormShow()
{
    Label2->setText(QString::fromStdString(DeveloperText));
}

void TForm_about::CnButton8Click()
{
    QGuiApplication::clipboard()->setText(Label2->text());
    gui::showToastOn(this, QStringLiteral("复制成功"), 2);
}
