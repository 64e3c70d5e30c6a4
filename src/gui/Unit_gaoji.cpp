#include "gui/Unit_gaoji.h"

#include "base/myfuns.h"
#include "download/output_layout.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "gui/toast_ui.h"
#include "resolve/video_quality.h"
#include "session/run_options.h"
#include "settings/app_globals.h"
#include "settings/proxy_setting.h"
#include "settings/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

TForm_gaoji* Form_gaoji = nullptr;

namespace {

constexpr int kCaptionX = 20;
constexpr int kCaptionWidth = 144;
constexpr int kControlsX = 171; // inside the group box
constexpr int kGap = 8;
constexpr int kRowHeight = 17;
// The rows of "更多设置": as many as fit above the buttons.
constexpr int kMoreFirstRowY = 33;
constexpr int kMoreRowStep = 24;

// Places controls of one row from left to right, starting at the controls' column.
class RowPlacer
{
public:
    RowPlacer(QWidget* parent, int y) : m_parent(parent), m_y(y), m_x(kControlsX) {}

    QCheckBox* check(const QString& caption)
    {
        auto* box = new QCheckBox(caption, m_parent);
        const int width = box->sizeHint().width();
        box->setGeometry(m_x, m_y, width, 17);
        m_x += width + kGap;
        return box;
    }

    QLineEdit* edit(int width, const QString& text)
    {
        auto* box = new QLineEdit(text, m_parent);
        box->setGeometry(m_x, m_y - 2, width, 21);
        m_x += width + kGap;
        return box;
    }

    QLabel* text(const QString& caption)
    {
        auto* label = new QLabel(caption, m_parent);
        const int width = label->fontMetrics().horizontalAdvance(caption) + 2;
        label->setGeometry(m_x, m_y, width, 17);
        m_x += width + kGap;
        return label;
    }

    // A label on the left of an edit box, as a labelled edit shows it.
    QLineEdit* labeledEdit(const QString& label, int width, const QString& text)
    {
        auto* caption = new QLabel(label, m_parent);
        const int labelWidth = caption->fontMetrics().horizontalAdvance(label) + 2;
        caption->setGeometry(m_x, m_y, labelWidth, 17);
        m_x += labelWidth + 3;
        auto* box = edit(width, text);
        caption->setBuddy(box);
        return box;
    }

private:
    QWidget* m_parent;
    int m_y;
    int m_x;
};

void rowCaption(QWidget* parent, int y, const QString& caption)
{
    auto* label = new QLabel(caption, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(kCaptionX, y, kCaptionWidth, 17);
}

// The control of each advanced key, by the key's name.
std::vector<std::pair<std::string_view, QCheckBox*>> flagBoxes(const TForm_gaoji& f)
{
    return {
        {"issitesave", f.CheckBox3},    {"isbatchdel", f.CheckBox15}, {"istest", f.CheckBox2},
        {"isdatesave", f.CheckBox4},    {"isautobh", f.CheckBox5},    {"isautobhpre", f.CheckBox12},
        {"isshoturl", f.CheckBox6},     {"isglsmall", f.CheckBox7},   {"isautoopen", f.CheckBox8},
        {"isautofolder", f.CheckBox17}, {"isvideoid", f.CheckBox1},   {"isddfolder", f.CheckBox10},
        {"isgpu", f.CheckBox9},         {"ishistory", f.CheckBox11},  {"isskipdone", f.CheckBox13},
        {"isfixedwait", f.CheckBox14},  {"isjitter", f.CheckBox16},
    };
}

std::vector<std::pair<std::string_view, QLineEdit*>> textBoxes(const TForm_gaoji& f)
{
    return {
        {"datetype", f.Edit1}, {"autobh", f.LabeledEdit1},
        {"glsmall", f.Edit2},  {"isvideoidstr", f.LabeledEdit2},
        {"proxy", f.Edit3},    {"listsince", f.Edit4},
    };
}

} // namespace

TForm_gaoji::TForm_gaoji(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form_gaoji"));
    setWindowTitle(QStringLiteral("高级设置"));
    setFont(gui::tahomaFont(11));
    setFixedSize(632, 449);
    buildLayout();
    connect(but_do, &QPushButton::clicked, this, &TForm_gaoji::but_doClick);
    connect(but_more, &QPushButton::clicked, this, &TForm_gaoji::but_moreClick);
    Form_gaoji = this;
    FormCreate();
}

TForm_gaoji::~TForm_gaoji()
{
    if (Form_gaoji == this) {
        Form_gaoji = nullptr;
    }
}

void TForm_gaoji::buildLayout()
{
    GroupBox1 = new QGroupBox(QStringLiteral("高级设置"), this);
    GroupBox1->setGeometry(8, 8, 609, 417);
    QWidget* g = GroupBox1;

    const QString sep(QChar::fromLatin1(base::PathDelim));
    rowCaption(g, 33, QStringLiteral("是否需要按站点保存文件"));
    CheckBox3 = RowPlacer(g, 33).check(QStringLiteral("按站点分文件夹存储 如：抖音") + sep +
                                       QStringLiteral("视频名称"));

    rowCaption(g, 57, QStringLiteral("批量下载成功删除链接"));
    CheckBox15 = RowPlacer(g, 57).check(QStringLiteral("批量下载时，下载成功删除链接(断点续传)"));

    rowCaption(g, 79, QStringLiteral("是否是测试模式"));
    CheckBox2 = RowPlacer(g, 79).check(QStringLiteral("测试模式 该模式下会生成日志文件"));

    rowCaption(g, 101, QStringLiteral("按日期保存"));
    {
        RowPlacer row(g, 101);
        CheckBox4 = row.check(QStringLiteral("按日期保存"));
        Edit1 = row.edit(100, QStringLiteral("yyyy-mm-dd"));
        Edit1->setToolTip(QStringLiteral("如：yyyy-mm-dd_hh:nn:ss"));
        StaticText1 = row.text(QStringLiteral("如：yyyy-mm-dd_hh:nn:ss"));
    }

    rowCaption(g, 127, QStringLiteral("文件夹前添加序号"));
    {
        RowPlacer row(g, 127);
        CheckBox5 = row.check(QStringLiteral("自动编号如：001、002"));
        CheckBox12 = row.check(QStringLiteral("前面加日期"));
        LabeledEdit1 = row.labeledEdit(QStringLiteral("分隔符"), 35, QStringLiteral("~"));
    }

    rowCaption(g, 149, QStringLiteral("在文件夹生成快捷网址"));
    CheckBox6 = RowPlacer(g, 149).check(QStringLiteral("会在文件夹保存目录生成网址访问链接"));

    rowCaption(g, 171, QStringLiteral("过滤小图片"));
    {
        RowPlacer row(g, 171);
        CheckBox7 = row.check(QStringLiteral("过滤文件大小设置，极速模式下无效"));
        Edit2 = row.edit(55, QStringLiteral("100"));
        row.text(QStringLiteral("字节"));
    }

    rowCaption(g, 193, QStringLiteral("下完成后动作"));
    CheckBox8 = RowPlacer(g, 193).check(QStringLiteral("下载完后自动打开文件夹"));

    rowCaption(g, 219, QStringLiteral("自动创建子文件夹"));
    CheckBox17 = RowPlacer(g, 219).check(QStringLiteral("自动创建子文件夹"));

    rowCaption(g, 245, QStringLiteral("是否是单独文件夹"));
    CheckBox1 = RowPlacer(g, 245).check(QStringLiteral("目录后面添加视频ID"));

    rowCaption(g, 269, QStringLiteral("目录后视频ID"));
    CheckBox10 = RowPlacer(g, 269).check(QStringLiteral("每个视频单独文件夹"));

    rowCaption(g, 296, QStringLiteral("硬件加速"));
    {
        RowPlacer row(g, 296);
        CheckBox9 = row.check(QStringLiteral("关闭浏览器硬件加速"));
        LabeledEdit2 = row.labeledEdit(QStringLiteral("分隔符"), 35, QStringLiteral("_"));
    }

    rowCaption(g, 318, QStringLiteral("启用历史记录"));
    // This box belongs to the window itself, drawn over the group box.
    CheckBox11 = new QCheckBox(QStringLiteral("启用历史记录"), this);
    CheckBox11->setGeometry(179, 324, CheckBox11->sizeHint().width(), 17);
    CheckBox11->raise();

    but_do = new QPushButton(QStringLiteral("保存配置"), this);
    but_do->setGeometry(179, 374, 100, 39);
    but_more = new QPushButton(QStringLiteral("更多设置"), this);
    but_more->setGeometry(295, 374, 100, 39);

    buildMorePage();

    // Form defaults; the settings file changes them only in one direction (FormCreate).
    CheckBox15->setChecked(true);
    CheckBox8->setChecked(true);
    CheckBox11->setChecked(true);
}

void TForm_gaoji::buildMorePage()
{
    GroupBox2 = new QGroupBox(QStringLiteral("更多设置"), this);
    GroupBox2->setGeometry(GroupBox1->geometry());
    GroupBox2->hide();

    CheckBox13 = new QCheckBox(QStringLiteral("跳过已下载的链接"));
    CheckBox13->setToolTip(QStringLiteral("历史记录中有这个链接、保存的视频也还在时，不再下载"));
    addMoreRow(QStringLiteral("跳过已下载的链接"), {CheckBox13});

    Edit3 = new QLineEdit;
    Edit3->resize(200, 21);
    Edit3->setPlaceholderText(QStringLiteral("http://主机:端口"));
    addMoreRow(QStringLiteral("代理服务器"),
               {Edit3, new QLabel(QStringLiteral("或 socks5://主机:端口，留空不用代理"))});

    CheckBox14 = new QCheckBox(QStringLiteral("兼容等待（每轮固定2秒）"));
    CheckBox14->setToolTip(
        QStringLiteral("每个链接先等2秒，数据未到再每轮等2秒；不勾选时数据一到就继续"));
    addMoreRow(QStringLiteral("数据等待"), {CheckBox14});

    ComboBox1 = new QComboBox;
    ComboBox1->addItems({QStringLiteral("最高"), QStringLiteral("兼容")});
    ComboBox1->resize(70, 21);
    ComboBox1->setToolTip(QStringLiteral("抖音视频有多种清晰度时取哪一种"));
    addMoreRow(
        QStringLiteral("画质"),
        {ComboBox1, new QLabel(QStringLiteral("最高：分辨率最高；兼容：H.264，播放器都能播放"))});

    CheckBox16 = new QCheckBox(QStringLiteral("随机间隔"));
    CheckBox16->setToolTip(
        QStringLiteral("两个链接之间的等待在批量间隔前后随机取值，平均仍为批量间隔"));
    addMoreRow(QStringLiteral("随机间隔"), {CheckBox16});

    SpinEdit2 = new QSpinBox;
    SpinEdit2->setRange(1, session::kMostParallel);
    SpinEdit2->resize(50, 21);
    SpinEdit2->setToolTip(QStringLiteral("同一网站最多同时处理2个链接"));
    addMoreRow(QStringLiteral("同时处理链接数"),
               {SpinEdit2, new QLabel(QStringLiteral("1 为逐个处理"))});

    SpinEdit1 = new QSpinBox;
    SpinEdit1->setRange(0, 999999);
    SpinEdit1->resize(70, 21);
    SpinEdit1->setToolTip(QStringLiteral("作者主页、合集等作品列表最多下载的作品数"));
    addMoreRow(QStringLiteral("列表最多作品数"),
               {SpinEdit1, new QLabel(QStringLiteral("0 为不限"))});

    Edit4 = new QLineEdit;
    Edit4->resize(100, 21);
    Edit4->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    addMoreRow(QStringLiteral("列表发布日期"),
               {Edit4, new QLabel(QStringLiteral("只下载此日期之后发布的作品，留空为全部"))});
}

int TForm_gaoji::addMoreRow(const QString& caption, std::initializer_list<QWidget*> controls)
{
    const int y = kMoreFirstRowY + m_moreRows * kMoreRowStep;
    ++m_moreRows;
    rowCaption(GroupBox2, y, caption);
    int x = kControlsX;
    for (QWidget* control : controls) {
        control->setParent(GroupBox2);
        const QSize hint = control->sizeHint();
        const QSize size = control->testAttribute(Qt::WA_Resized)
                               ? control->size()
                               : QSize(hint.width(), std::max(hint.height(), kRowHeight));
        // Centred on the caption's line, as the designed rows place their boxes.
        control->setGeometry(x, y + (kRowHeight - size.height()) / 2, size.width(), size.height());
        control->show();
        x += size.width() + kGap;
    }
    return y;
}

void TForm_gaoji::showPage(int page)
{
    m_page = page == 1 ? 1 : 0;
    GroupBox1->setVisible(m_page == 0);
    // The history box stands over the first page's group box, as the window's own child.
    CheckBox11->setVisible(m_page == 0);
    GroupBox2->setVisible(m_page == 1);
    but_more->setText(m_page == 0 ? QStringLiteral("更多设置") : QStringLiteral("返回"));
}

void TForm_gaoji::but_moreClick()
{
    showPage(1 - m_page);
}

bool TForm_gaoji::batchDeleteChecked() const
{
    return CheckBox15->isChecked();
}

bool TForm_gaoji::testModeChecked() const
{
    return CheckBox2->isChecked();
}

bool TForm_gaoji::autoOpenChecked() const
{
    return CheckBox8->isChecked();
}

void TForm_gaoji::FormCreate()
{
    settings::loadAdvancedSettings(ConfigFile);
    if (saveroompath.empty()) {
        saveroompath = download::defaultSaveRoomPath(AppDir);
    }
    for (const auto& [key, box] : flagBoxes(*this)) {
        box->setChecked(settings::checkedFromStored(settings::numberOf(key), box->isChecked()));
    }
    for (const auto& [key, box] : textBoxes(*this)) {
        if (const std::string& value = settings::textOf(key); !value.empty()) {
            box->setText(qs(value));
        }
    }
    ComboBox1->setCurrentIndex(
        resolve::videoQualityFromSetting(videoquality) == resolve::VideoQuality::Compatible ? 1
                                                                                            : 0);
    SpinEdit2->setValue(std::clamp(parallel, 1, session::kMostParallel));
    SpinEdit1->setValue(std::max(0, listlimit));
}

void TForm_gaoji::but_doClick()
{
    EnsureFolder(ConfigDir);
    EnsureFolder(LogDir);

    // A value the batch would refuse is not saved either.
    const settings::ProxySetting proxySetting = settings::readProxy(ss(Edit3->text()));
    if (!proxySetting.usable()) {
        QString text = qs(proxySetting.fault);
        if (proxySetting.fault != settings::kProxyCredentials)
            text += QStringLiteral("（应为 http://主机:端口 或 socks5://主机:端口）");
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
        return;
    }

    // A date the batch could not read is not saved either.
    if (!session::listSinceOf(ss(Edit4->text()))) {
        QMessageBox::warning(this, QApplication::applicationDisplayName(),
                             QStringLiteral("日期应为 YYYY-MM-DD 格式：") + Edit4->text());
        return;
    }

    settings::Inputs in;
    for (const auto& [key, box] : flagBoxes(*this)) {
        in.checks.emplace(key, box->isChecked());
    }
    for (const auto& [key, box] : textBoxes(*this)) {
        in.texts.emplace(key, ss(box->text()));
    }
    in.texts.emplace("videoquality", std::to_string(ComboBox1->currentIndex()));
    in.texts.emplace("parallel", std::to_string(SpinEdit2->value()));
    in.texts.emplace("listlimit", std::to_string(SpinEdit1->value()));
    settings::takeInputs(settings::Owner::AdvancedSettings, in);

    try {
        settings::saveAdvancedSettings(ConfigFile);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QApplication::applicationDisplayName(), qs(e.what()));
        return;
    }
    ShowToast(QStringLiteral("配置保存成功"), 2, this);
}
