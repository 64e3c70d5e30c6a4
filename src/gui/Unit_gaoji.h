#pragma once

// The advanced settings window "高级设置": created once at start-up (loading its settings),
// afterwards only shown and hidden. Closing hides it and keeps whatever the controls hold.

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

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
    QCheckBox* CheckBox13 = nullptr; // isskipdone
    QLineEdit* Edit3 = nullptr;      // proxy
    QCheckBox* CheckBox14 = nullptr; // isfixedwait
    QPushButton* but_do = nullptr;

private:
    void buildLayout();
};

// The one advanced settings window of the program; null until it is created.
extern TForm_gaoji* Form_gaoji;
