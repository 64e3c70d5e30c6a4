// The link box's commands on the main window: paste, address cleanup, adding the browser's
// address, opening the first link.

#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "browser/response_capture.h"
#include "links/link_list.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

void TForm_main::linkBoxEdited()
{
    // Typing is not written key by key: the list is saved once the text has rested a second.
    if (!LinkBoxSaveTimer) {
        LinkBoxSaveTimer = new QTimer(this);
        LinkBoxSaveTimer->setSingleShot(true);
        LinkBoxSaveTimer->setInterval(1000);
        connect(LinkBoxSaveTimer, &QTimer::timeout, this, &TForm_main::saveLinkBox);
    }
    LinkBoxSaveTimer->start();
}

void TForm_main::cn_preClick()
{
    // The clipboard's text replaces everything, also when there is none.
    Memo1->selectAll();
    Memo1->insertPlainText(QGuiApplication::clipboard()->text());
    Memo1->setFocus();
    setMemo1Text(links::pastedText(Memo1Text()));
}

void TForm_main::CnButton6Click()
{
    const std::string text = Memo1Text();
    if (!links::hasWebScheme(text)) {
        toast(QStringLiteral("无清理的网址"), 2);
        return;
    }
    setMemo1Text(links::cleanupAddresses(text));
}

void TForm_main::CnButton9Click()
{
    const std::string address = base::trim(edit_url->text().toStdString());
    if (links::boxContains(Memo1Text(), address)) {
        toast(QStringLiteral("链接地址已存在"), 2);
        return;
    }
    appendMemo1Line(address);
}

void TForm_main::CnButton2Click()
{
    CnButton6Click();
    const std::string link = getfirsturl();
    if (link.empty()) {
        toast(QStringLiteral("请输入链接"), 2);
        return;
    }
    toast(QStringLiteral("正在打开链接"), 2);
    // Browsing by hand captures nothing.
    browser::CaptureTexts& texts = captureTexts();
    texts.CapturePattern.clear();
    texts.CapturedText.clear();
    texts.CaptureMarker.clear();
    // A running batch keeps its own link as the current one.
    if (!BatchRunning)
        CurrentLink = link;
    gotourl(link);
}

std::string TForm_main::getfirsturl() const
{
    return links::firstUrl(Memo1Text());
}
