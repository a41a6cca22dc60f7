#pragma once

#include <QDialog>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

// "SlideShow Options": the slide show's interval in whole seconds and its
// direction, read from the settings and written back only by OK.
class TdlgSS final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgSS)

public:
    explicit TdlgSS(QWidget* parent = nullptr);
    ~TdlgSS() override;

    // Shows the dialog modally, filled from the settings; true when OK was pressed.
    bool Execute();
    void LoadFromSettings();
    void SaveToSettings();
    bool Accepted() const { return m_accepted; }

    void btOkClick();
    void btCancelClick();

private:
    // The radio item chosen, -1 for none.
    int DirectionIndex() const;
    void SetDirectionIndex(int index);

    QFrame* Bevel1;
    QLabel* Label1;
    QSpinBox* edInterval;
    QLabel* Label2;
    QGroupBox* rgrpDirection;
    QButtonGroup* m_directions;
    QPushButton* btOk;
    QPushButton* btCancel;
    bool m_accepted = false;
};
