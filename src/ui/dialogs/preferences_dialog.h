#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TNumberField;

// "Preferences": the fetch time-out, the number of download attempts, the
// consent to contribute projects to the shared repository, whether a crawl
// fetches with every slot at once, the repository's address and the CA file
// trusted for https besides the system's. The settings change in memory, and only on OK.
class TdlgPreferences final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgPreferences)

public:
    explicit TdlgPreferences(QWidget* parent = nullptr);
    ~TdlgPreferences() override;

    // Fills the fields from the settings, shows the dialog modally; true after OK.
    bool Execute();
    bool Accepted() const { return m_accepted; }

    void LoadSettings();
    void SaveSettings();

public slots:
    void btOkClick();
    void btCancelClick();

private:
    TNumberField* edMaxTimeOut = nullptr;
    TNumberField* edMaxAttempts = nullptr;
    QCheckBox* ckAutoContribute = nullptr;
    QCheckBox* ckEagerSlots = nullptr;
    QCheckBox* ckObeyRobots = nullptr;
    QCheckBox* ckKeepLargestCopy = nullptr;
    QLineEdit* edRepositoryURL = nullptr;
    QLineEdit* edCAFile = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;
    bool m_accepted = false;
};
