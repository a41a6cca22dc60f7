#pragma once

#include "project/project.h"
#include "ui/dialogs/wizard_browser.h"

#include <QDialog>
#include <QImage>

#include <memory>
#include <string>

class QButtonGroup;
class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
class TNumberField;

// "New Project Wizard": makes a new project from one starting address. Process
// opens the address in a browser the user never sees, takes the page's title,
// draws a 160 x 120 picture of it and guesses the site's category; two more
// pages take the category, comments and download limits. Finish writes the
// answers into Project, which the caller then queues and saves.
class TdlgProjWizard final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdlgProjWizard)

public:
    // Ticks of tmGetImage after which a page that has not completed is stopped
    // and taken as far as it came.
    static constexpr int DefaultTimeOutTicks = 30;
    static constexpr int DefaultTickMs = 1000;
    // The page's picture is taken this long after its document completed, so that
    // the engine has painted it.
    static constexpr int PaintSettleMs = 300;

    explicit TdlgProjWizard(QWidget* parent = nullptr);
    ~TdlgProjWizard() override;

    // Runs the wizard modally on a fresh project; true when the user pressed Finish.
    bool Execute();
    // The project made by the last Execute; owned by the wizard until the next one.
    TProject* Project() const { return m_project.get(); }
    bool Accepted() const { return m_accepted; }

    // Execute without showing the dialog: a fresh project, page 1, fields filled.
    void Start();
    void LoadFromProject();
    void SaveToProject();
    void GuessCategory();

    bool DocumentLoaded() const { return m_documentLoaded; }
    const std::string& PageText() const { return m_pageText; }
    const QImage& PageCapture() const { return m_pageCapture; }
    const QImage& ThumbCapture() const { return m_thumbCapture; }
    // The picture imgThumb shows.
    const QImage& ThumbPicture() const { return m_thumbPicture; }
    // Null until the first Process.
    TWizardBrowser* Browser() const { return m_browser; }
    bool Processing() const { return m_timerEnabled; }

    // Test seams: the tick's interval and the processing time-out.
    void SetTickInterval(int ms) { m_tickMs = ms; }
    void SetTimeOutTicks(int ticks) { m_timeOutTicks = ticks; }

public slots:
    void btProcessURLClick();
    void btNextClick();
    void btPrevClick();
    void btCancelClick();
    void tmGetImageTimer();
    void reject() override;

signals:
    // A processing ended: its thumbnail is captured and its category guessed.
    void ProcessingDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BrStatusTextChange(const QString& text);
    void BrProgressChange(int progress, int maximum);
    void BrDocumentComplete(const QUrl& url, const TBrowserDocument& document);
    void edURLEdited();
    void WizardPageChanged(int index);
    void grpSearchPathClick();
    void SelectCategory(const std::string& category);
    void ShowThumbnail(const QImage& picture);
    void StartTimer(int ms);
    void StopProcessing();
    QWidget* BuildDefaultPage();
    QWidget* BuildBrowsingPage();
    QWidget* BuildContentPage();

    std::unique_ptr<TProject> m_project;
    bool m_accepted = false;
    bool m_documentLoaded = false;
    bool m_documentMissing = false;  // the address gave no page of its site
    QString m_lastStatus;
    std::string m_pageText;
    QImage m_pageCapture;
    QImage m_thumbCapture;
    QImage m_thumbPicture;
    TWizardBrowser* m_browser = nullptr;

    QTimer* tmGetImage = nullptr;
    bool m_timerEnabled = false;
    int m_ticks = 0;
    qint64 m_completedAtMs = -1;
    int m_tickMs = DefaultTickMs;
    int m_timeOutTicks = DefaultTimeOutTicks;

    QStackedWidget* Wizard = nullptr;
    QPushButton* btPrev = nullptr;
    QPushButton* btNext = nullptr;
    QPushButton* btCancel = nullptr;
    // page 1
    QLineEdit* edURL = nullptr;
    QPushButton* btProcessURL = nullptr;
    QLabel* imgThumb = nullptr;
    QTextEdit* reStatus = nullptr;
    QProgressBar* pbBrowser = nullptr;
    QLineEdit* edTitle = nullptr;
    // page 2
    QComboBox* cmbCategory = nullptr;
    QPlainTextEdit* memComments = nullptr;
    QGroupBox* grpURLKind = nullptr;
    QButtonGroup* grpURLKindButtons = nullptr;
    // page 3
    QGroupBox* grpSearchPath = nullptr;
    QButtonGroup* grpSearchPathButtons = nullptr;
    QLineEdit* edSearchPath = nullptr;
    TNumberField* edMinWidth = nullptr;
    TNumberField* edMinHeight = nullptr;
    TNumberField* edMinPicSize = nullptr;
    TNumberField* edMaxDocSize = nullptr;
    TNumberField* edMaxPicSize = nullptr;
    QGroupBox* grpLogos = nullptr;
    QCheckBox* ckSkipByAspect = nullptr;
    QCheckBox* ckSkipGIF = nullptr;
};
