#include "gui/Unit_down.h"

#include "base/myfuns.h"
#include "base/service_config.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "gui/shutdown.h"
#include "gui/toast_ui.h"
#include "net/signature_fetch.h"
#include "online/downloads.h"
#include "online/remote_tool.h"
#include "platform/process.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <limits>

TForm_down* Form_down = nullptr;

namespace {

QLabel* percentLabel(QWidget* parent, std::uint32_t colour)
{
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setPointSize(ProgressTextSize > 0 ? ProgressTextSize : settings::kProgressTextSize);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, gui::colorFromValue(colour));
    label->setPalette(p);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The name a download is signed for: its file name, as the settings write it.
std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QString resultText(base::InstallStatus status)
{
    switch (status) {
    case base::InstallStatus::Installed:
        return QStringLiteral("下载完成");
    case base::InstallStatus::Refused:
        return QStringLiteral("校验失败，已丢弃下载的文件");
    case base::InstallStatus::WriteFailed:
        return QStringLiteral("安装失败，无法写入程序目录");
    default:
        return QStringLiteral("下载失败");
    }
}

} // namespace

TForm_down::TForm_down(QWidget* parent) : QWidget(parent, Qt::Window)
{
    Form_down = this;
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setFont(gui::tahomaFont(11));
    setFixedSize(584, 262);

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 9, 114, 241);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap(QStringLiteral(":/vidharbor/app_icon.png"))
                          .scaled(114, 241, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(128, 8, 448, 20);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    Label1 = percentLabel(ProgressBar1,
                          ProgressTextLight ? ProgressTextLight : settings::kProgressTextLight);
    Label2 = percentLabel(ProgressBar1,
                          ProgressTextDark ? ProgressTextDark : settings::kProgressTextDark);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(128, 34, 448, 168);
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QStringLiteral("当前状态：准备下载"));

    CnButton8 = new gui::FlatButton(QStringLiteral("开始下载"), gui::FaceBlue, this);
    CnButton8->setGeometry(128, 215, 121, 35);
    connect(CnButton8, &QPushButton::clicked, this, &TForm_down::CnButton8Click);

    Static_status = new QLabel(QStringLiteral("准备下载："), this);
    Static_status->setGeometry(264, 226, 312, 17);

    FormCreate();
}

TForm_down::~TForm_down()
{
    if (Form_down == this)
        Form_down = nullptr;
}

void TForm_down::FormCreate()
{
    // The percentage sits centred on the bar; the dark copy lies one pixel up and left.
    const QRect bar = ProgressBar1->rect();
    Label1->setGeometry(bar);
    Label2->setGeometry(bar.translated(-1, -1));
    Label2->raise();
    setPercent(QString());
}

void TForm_down::setPercent(const QString& text)
{
    Label1->setText(text);
    Label2->setText(text);
}

void TForm_down::CnButton8Click()
{
    begindown();
}

bool TForm_down::begindown()
{
    // Pressing the button again during a transfer does not start a second one.
    if (m_busy)
        return false;
    m_busy = true;
    Memo1->clear();
    Memo1->appendPlainText(QStringLiteral("当前状态：准备下载"));
    Memo1->appendPlainText(qs(subtitle) + QStringLiteral("开始下载"));

    const std::string key = base::service().PublisherKey;
    if (key.empty()) {
        // Nothing fetched could be verified, so nothing is fetched.
        Memo1->appendPlainText(QStringLiteral("此版本未配置发布者公钥，无法下载") + qs(subtitle));
        ShowToast(QStringLiteral("此版本未配置发布者公钥，无法下载") + qs(subtitle), 3, this);
        m_busy = false;
        return false;
    }
    // The tool is written under its name only once its publisher signature for that name
    // verifies, so that no unverified program is ever started from the program folder.
    const std::string fetched = downtofilename + ".download";
    base::InstallResult result;
    if (downpic(downurl, fetched)) {
        const std::string signature = net::fetchSignature(
            downurl, [] { QCoreApplication::processEvents(); }, gui::shutdownRequested,
            proxyAddress);
        result = online::installVerified(fetched, signature, key, fileNameOf(downtofilename), "",
                                         downtofilename);
    }
    const bool ok = result.ok();
    // Started as the remote assistance command starts it: with the program folder.
    if (ok && isautoopen)
        platform::startDetached(downtofilename, {AppDir}, AppDir);
    const QString outcome = qs(subtitle) + resultText(result.status);
    // A failure stays readable in the window after the message strip has gone.
    if (!ok) {
        Memo1->appendPlainText(outcome);
        Static_status->setText(outcome);
    }
    ShowToast(outcome, 0, this);
    m_busy = false;
    return ok;
}

bool TForm_down::downpic(const std::string& url, const std::string& fname)
{
    net::Request request = online::remoteToolRequest(url);
    request.proxy = proxyAddress;
    request.onBegin = [this](std::int64_t n) { idhttp_beginwork(n); };
    request.onProgress = [this](std::int64_t n) { idhttp_onwork(n); };
    request.onEnd = [this] { idhttp_endwork(); };
    request.onIdle = [] { QCoreApplication::processEvents(); };
    // The program's close request ends the transfer; the partial file is removed.
    request.cancelRequested = gui::shutdownRequested;
    return online::downloadToFile(std::move(request), fname);
}

void TForm_down::idhttp_beginwork(std::int64_t length)
{
    m_length = length;
    m_startSeconds = DateTimeToUnixSeconds(base::localNow());
    m_unit = 1;
    while (length / m_unit > std::numeric_limits<int>::max())
        m_unit *= 1024;
    ProgressBar1->setRange(0, static_cast<int>(length > 0 ? length / m_unit : 0));
    ProgressBar1->setValue(0);
    Memo1->appendPlainText(QStringLiteral("开始下载"));
}

void TForm_down::idhttp_onwork(std::int64_t count)
{
    setPercent(qs(online::downPercentText(count, m_length)));
    const std::int64_t elapsed = DateTimeToUnixSeconds(base::localNow()) - m_startSeconds;
    if (const std::string status = online::downStatusText(count, m_length, elapsed);
        !status.empty())
        Static_status->setText(qs(status));
    if (m_length > 0)
        ProgressBar1->setValue(static_cast<int>(std::min(count, m_length) / m_unit));
}

void TForm_down::idhttp_endwork()
{
    ProgressBar1->setValue(ProgressBar1->maximum());
}
