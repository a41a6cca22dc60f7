#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class TNumberField;
class TProject;

// "Project properties": what the new-project wizard's last two pages ask, for a
// project that exists: its title, category and comments, and the filters of its
// crawl. OK writes them into the project's options; the caller saves it.
class TdlgProjProperties final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgProjProperties)

public:
    explicit TdlgProjProperties(TProject& project, QWidget* parent = nullptr);

    // Shows the project's properties modally; true when OK wrote them.
    bool Execute();
    void LoadFromProject();
    void SaveToProject();

private:
    QWidget* BuildSitePage();
    QWidget* BuildContentPage();

    TProject& m_project;
    QLineEdit* edTitle = nullptr;
    QComboBox* cmbCategory = nullptr;
    QPlainTextEdit* memComments = nullptr;
    QButtonGroup* grpSearchPathButtons = nullptr;
    QLineEdit* edSearchPath = nullptr;
    TNumberField* edMinWidth = nullptr;
    TNumberField* edMinHeight = nullptr;
    TNumberField* edMinPicSize = nullptr;
    TNumberField* edMaxDocSize = nullptr;
    TNumberField* edMaxPicSize = nullptr;
    QCheckBox* ckSkipByAspect = nullptr;
    QCheckBox* ckSkipGIF = nullptr;
};
