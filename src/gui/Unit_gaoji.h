#pragma once

// The advanced settings window "高级设置": created once at start-up (loading its settings),
// afterwards only shown and hidden. Closing hides it and keeps whatever the controls hold.
//
// The designed rows fill the first page. Settings beyond them sit on a second page,
// "更多设置", in the same place and reached by the button beside "保存配置"; "保存配置"
// saves both pages.

#include <QWidget>

#include <initializer_list>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TForm_gaoji : public QWidget
{
    Q_OBJECT

public:
    explicit TForm_gaoji(QWidget* parent = nullptr);
    ~TForm_gaoji() override;

    // The three boxes the download code reads at the moment of use, saved or not.
    bool batchDeleteChecked() const; // CheckBox15: remove a link after its download
    bool testModeChecked() const;    // CheckBox2: diagnostic files under LogDir
    bool autoOpenChecked() const;    // CheckBox8: open the last item's folder after a batch

    void FormCreate();
    void but_doClick();
    // The page button: shows the other page.
    void but_moreClick();

    // The page shown: 0 the designed rows, 1 "更多设置".
    int currentPage() const { return m_page; }
    void showPage(int page);

    // Adds a row to "更多设置": the caption on the left, the controls from left to right in
    // the controls' column (each at the size it was given, else at its size hint). The
    // controls become children of the page. Returns the row's y inside the page.
    int addMoreRow(const QString& caption, std::initializer_list<QWidget*> controls);

    // Controls, by their designer names.
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox15 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* StaticText1 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QCheckBox* CheckBox12 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox17 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox10 = nullptr;
    QCheckBox* CheckBox9 = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QCheckBox* CheckBox11 = nullptr;
    QPushButton* but_do = nullptr;
    QPushButton* but_more = nullptr; // "更多设置" / "返回"

    // The second page and its rows.
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* CheckBox13 = nullptr; // isskipdone
    QLineEdit* Edit3 = nullptr;      // proxy
    QCheckBox* CheckBox14 = nullptr; // isfixedwait
    QCheckBox* CheckBox16 = nullptr; // isjitter
    QComboBox* ComboBox1 = nullptr;  // videoquality: "最高", "兼容"
    QSpinBox* SpinEdit2 = nullptr;   // parallel: 1 to 8
    QSpinBox* SpinEdit1 = nullptr;   // listlimit: 0 for all
    QLineEdit* Edit4 = nullptr;      // listsince: YYYY-MM-DD, empty for all

private:
    void buildLayout();
    void buildMorePage();

    int m_page = 0;
    int m_moreRows = 0;
};

// The one advanced settings window of the program; null until it is created.
extern TForm_gaoji* Form_gaoji;
