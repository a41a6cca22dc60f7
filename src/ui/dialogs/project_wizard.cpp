/*
 * Runs a three-page new-project wizard in a stacked widget: an address page, a site-properties
 * page and a download-preferences page. Process sends the address to a TWizardBrowser. The
 * browser's status, progress and document-complete signals feed the address page, while a
 * single-shot timer paints a live thumbnail and decides whether loading finished, failed or timed
 * out. Once a document has arrived, Next is enabled and a category is guessed from the page text.
 * Finish copies every field into the fresh TProject that Start made, and Execute reports whether
 * that happened. m_timerEnabled marks a Process in progress, and the browser handlers and the
 * timer do nothing while it is false.
 */
#include "ui/dialogs/project_wizard.h"

#include "web/address.h"
#include "project/category_guess.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "base/text_convert.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/number_field.h"
#include "ui/widgets/ui_fonts.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <climits>

namespace {

// Size of the page picture that is shown and stored with the project.
constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;
// a size in Kb times 1024 still fits the options' whole numbers
constexpr int kMaxKb = INT_MAX / 1024;
constexpr int kMaxPixels = 100000;

// Background of the side label, which shows around wizard.png or alone when the picture is
// missing.
const QColor kSidePanel(5, 12, 86);

// Steady-clock milliseconds do not jump when the wall clock is changed, so the difference between
// two calls measures the paint-settle wait.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Centred, bold title used at the top of the second and third pages.
QLabel* Banner(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(InterfaceFont(17, true));
    return label;
}

// Checks the button of a group with that id, or none for an id it does not have.
void CheckButton(QButtonGroup* group, int id)
{
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group will not let its last checked button be unchecked, so exclusivity is
    // lifted while every button is cleared and then restored.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

// The first count characters of a text, never half a character.
QString LeftCharacters(const QString& text, int count)
{
    QString cut = text.left(count);
    // A trailing high surrogate is the first half of a pair that left() cut; for example, 150
    // units ending inside an emoji keep 149.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

} // namespace

// The pages are built before Start, which runs last and writes into their fields, so the wizard is
// ready before the first Execute.
TdlgProjWizard::TdlgProjWizard(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgProjWizard"));
    setWindowTitle(QStringLiteral("New Project Wizard"));
    setFont(InterfaceFont(kInterfaceFontPx));

    auto* side = new QLabel(this);
    side->setObjectName(QStringLiteral("Image1"));
    side->setFixedWidth(164);
    side->setAutoFillBackground(true);
    QPalette sidePalette = side->palette();
    sidePalette.setColor(QPalette::Window, kSidePanel);
    side->setPalette(sidePalette);
    side->setAlignment(Qt::AlignCenter);
    // The side picture is optional: a missing or unreadable file leaves only the coloured label.
    const QPixmap sidePicture(ImagesFolder() + QStringLiteral("wizard.png"));
    if (!sidePicture.isNull())
        side->setPixmap(sidePicture);

    Wizard = new QStackedWidget(this);
    Wizard->setObjectName(QStringLiteral("Wizard"));
    Wizard->addWidget(BuildDefaultPage());
    Wizard->addWidget(BuildBrowsingPage());
    Wizard->addWidget(BuildContentPage());
    // The Prev state and the Next/Finish caption follow the current page through
    // WizardPageChanged.
    connect(Wizard, &QStackedWidget::currentChanged, this, &TdlgProjWizard::WizardPageChanged);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    btPrev = new QPushButton(QStringLiteral("Prev"), this);
    btPrev->setObjectName(QStringLiteral("btPrev"));
    btNext = new QPushButton(QStringLiteral("Next"), this);
    btNext->setObjectName(QStringLiteral("btNext"));
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    // Enter belongs to the address field: no button of the wizard is pressed by it
    for (QPushButton* button : {btPrev, btNext, btCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setMinimumWidth(90);
    }
    connect(btPrev, &QPushButton::clicked, this, &TdlgProjWizard::btPrevClick);
    connect(btNext, &QPushButton::clicked, this, &TdlgProjWizard::btNextClick);
    connect(btCancel, &QPushButton::clicked, this, &TdlgProjWizard::btCancelClick);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(12, 10, 12, 8);
    content->addWidget(Wizard, 1);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(side);
    top->addLayout(content, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 8, 12, 10);
    buttons->addStretch(1);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNext);
    buttons->addSpacing(12);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top, 1);
    layout->addWidget(line);
    layout->addLayout(buttons);

    tmGetImage = new QTimer(this);
    tmGetImage->setObjectName(QStringLiteral("tmGetImage"));
    tmGetImage->setSingleShot(true);  // re-armed after each tick, so ticks never overlap
    // A precise timer keeps each tick close to m_tickMs, which the timeout message turns into
    // seconds.
    tmGetImage->setTimerType(Qt::PreciseTimer);
    connect(tmGetImage, &QTimer::timeout, this, &TdlgProjWizard::tmGetImageTimer);

    resize(711, 441);
    Start();
}

TdlgProjWizard::~TdlgProjWizard()
{
    // The browser is created without a parent in btProcessURLClick, so it is deleted here;
    // deleting null does nothing when Process was never pressed.
    delete m_browser;
}

QWidget* TdlgProjWizard::BuildDefaultPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Default"));
    auto* StaticText1 = new QLabel(QStringLiteral("Please, enter an URL then click the \"Process\" button"), page);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setWordWrap(true);

    edURL = new QLineEdit(page);
    edURL->setObjectName(QStringLiteral("edURL"));
    auto* lbURL = new QLabel(QStringLiteral("Starting address"), page);
    lbURL->setBuddy(edURL);
    btProcessURL = new QPushButton(QStringLiteral("Process"), page);
    btProcessURL->setObjectName(QStringLiteral("btProcessURL"));
    btProcessURL->setAutoDefault(false);
    connect(btProcessURL, &QPushButton::clicked, this, &TdlgProjWizard::btProcessURLClick);
    // Enter processes again even while the button is disabled
    connect(edURL, &QLineEdit::returnPressed, this, &TdlgProjWizard::btProcessURLClick);
    // textEdited fires only for the user's typing, not for setText, so the address that
    // BrDocumentComplete rewrites does not disable Next again.
    connect(edURL, &QLineEdit::textEdited, this, &TdlgProjWizard::edURLEdited);

    imgThumb = new QLabel(page);
    imgThumb->setObjectName(QStringLiteral("imgThumb"));
    // a thin sunken frame around the 160 x 120 picture: a light page does not run
    // into the dialog's face
    imgThumb->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    imgThumb->setLineWidth(1);
    // The extra 2 pixels leave room for the 1-pixel frame on each side of the 160 x 120 picture.
    imgThumb->setFixedSize(kThumbWidth + 2, kThumbHeight + 2);
    imgThumb->setScaledContents(true);

    reStatus = new QTextEdit(page);
    reStatus->setObjectName(QStringLiteral("reStatus"));
    reStatus->setReadOnly(true);
    reStatus->setAcceptRichText(false);
    reStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // an error is read whole, however long
    reStatus->setLineWrapMode(QTextEdit::WidgetWidth);
    reStatus->setFont(InterfaceFont(kInterfaceFontPx));
    pbBrowser = new QProgressBar(page);
    pbBrowser->setObjectName(QStringLiteral("pbBrowser"));
    // The range starts at 0 to 100; BrProgressChange then replaces the maximum with the browser's
    // own.
    pbBrowser->setRange(0, 100);
    pbBrowser->setTextVisible(false);
    pbBrowser->setFixedHeight(14);

    edTitle = new QLineEdit(page);
    edTitle->setObjectName(QStringLiteral("edTitle"));
    auto* lbTitle = new QLabel(QStringLiteral("Title"), page);
    lbTitle->setBuddy(edTitle);

    auto* address = new QHBoxLayout;
    address->addWidget(edURL, 1);
    address->addWidget(btProcessURL);
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(4);
    statusColumn->addWidget(reStatus, 1);
    statusColumn->addWidget(pbBrowser);
    auto* preview = new QHBoxLayout;
    preview->addWidget(imgThumb, 0, Qt::AlignTop);
    preview->addLayout(statusColumn, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(StaticText1);
    layout->addSpacing(4);
    layout->addWidget(lbURL);
    layout->addLayout(address);
    layout->addSpacing(4);
    layout->addLayout(preview, 1);
    layout->addSpacing(4);
    layout->addWidget(lbTitle);
    layout->addWidget(edTitle);
    return page;
}

QWidget* TdlgProjWizard::BuildBrowsingPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Browsing"));
    cmbCategory = new QComboBox(page);
    cmbCategory->setObjectName(QStringLiteral("cmbCategory"));
    cmbCategory->setEditable(true);
    cmbCategory->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& category : Categories())
        cmbCategory->addItem(ToQString(category));
    cmbCategory->model()->sort(0);
    auto* lbCategory = new QLabel(QStringLiteral("Site Category"), page);
    lbCategory->setBuddy(cmbCategory);
    memComments = new QPlainTextEdit(page);
    memComments->setObjectName(QStringLiteral("memComments"));
    auto* lbComments = new QLabel(QStringLiteral("Comments"), page);
    lbComments->setBuddy(memComments);

    grpURLKind = new QGroupBox(QStringLiteral(" Starting address is: "), page);
    grpURLKind->setObjectName(QStringLiteral("grpURLKind"));
    grpURLKindButtons = new QButtonGroup(grpURLKind);
    auto* kinds = new QVBoxLayout(grpURLKind);
    int id = 0;
    for (const char* item : {"An image gallery/archive", "A catalog of links to image galleries"}) {
        auto* button = new QRadioButton(QString::fromLatin1(item), grpURLKind);
        grpURLKindButtons->addButton(button, id++);
        kinds->addWidget(button);
    }
    // The group is hidden, but its choice is still loaded and saved as URLKind.
    grpURLKind->hide();

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(Banner(QStringLiteral("Site Properties"), page));
    layout->addSpacing(8);
    layout->addWidget(lbCategory);
    layout->addWidget(cmbCategory);
    layout->addSpacing(8);
    layout->addWidget(lbComments);
    layout->addWidget(memComments, 1);
    layout->addWidget(grpURLKind);
    return page;
}

QWidget* TdlgProjWizard::BuildContentPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Content"));

    grpSearchPath = new QGroupBox(QStringLiteral(" Search for images: "), page);
    grpSearchPath->setObjectName(QStringLiteral("grpSearchPath"));
    grpSearchPathButtons = new QButtonGroup(grpSearchPath);
    auto* whole = new QRadioButton(QStringLiteral("Whole domain"), grpSearchPath);
    auto* containing = new QRadioButton(QStringLiteral("Pathes containing:"), grpSearchPath);
    grpSearchPathButtons->addButton(whole, 0);
    grpSearchPathButtons->addButton(containing, 1);
    edSearchPath = new QLineEdit(grpSearchPath);
    edSearchPath->setObjectName(QStringLiteral("edSearchPath"));
    // The field stays disabled until "Pathes containing" is checked.
    edSearchPath->setEnabled(false);
    connect(grpSearchPathButtons, &QButtonGroup::idClicked, this, [this](int) { grpSearchPathClick(); });
    // Toggles are handled too, so a check made by CheckButton in code also updates the path field.
    connect(grpSearchPathButtons, &QButtonGroup::idToggled, this, [this](int, bool) { grpSearchPathClick(); });
    auto* searchLayout = new QGridLayout(grpSearchPath);
    searchLayout->setContentsMargins(9, 4, 9, 4);
    searchLayout->setVerticalSpacing(2);
    searchLayout->addWidget(whole, 0, 0);
    searchLayout->addWidget(containing, 1, 0);
    searchLayout->addWidget(edSearchPath, 1, 1);
    searchLayout->setColumnStretch(1, 1);

    auto field = [page](const char* name, int maximum, int step) {
        auto* edit = new TNumberField(0, maximum, step, page);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(110);
        return edit;
    };
    edMinWidth = field("edMinWidth", kMaxPixels, 10);
    edMinHeight = field("edMinHeight", kMaxPixels, 10);
    edMinPicSize = field("edMinPicSize", kMaxKb, 1);
    edMaxDocSize = field("edMaxDocSize", kMaxKb, 1);
    edMaxPicSize = field("edMaxPicSize", kMaxKb, 1);

    auto group = [page](const QString& title, std::initializer_list<std::pair<const char*, TNumberField*>> rows) {
        auto* box = new QGroupBox(title, page);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(9, 4, 9, 4);
        grid->setVerticalSpacing(2);
        int row = 0;
        for (const auto& [caption, edit] : rows) {
            edit->setParent(box);
            auto* label = new QLabel(QString::fromLatin1(caption), box);
            label->setBuddy(edit);
            grid->addWidget(label, row, 0);
            grid->addWidget(edit, row, 1);
            ++row;
        }
        grid->setColumnStretch(0, 1);
        return box;
    };
    QGroupBox* thumbnails = group(QStringLiteral(" Skip Thumbnails and banners "),
                                  {{"Min image Width", edMinWidth},
                                   {"Min image Height", edMinHeight},
                                   {"Min image file size, Kb", edMinPicSize}});
    QGroupBox* large = group(QStringLiteral(" Skip extralarge files "),
                             {{"Max document size, Kb", edMaxDocSize}, {"Max image file size, Kb", edMaxPicSize}});

    grpLogos = new QGroupBox(QStringLiteral(" Skip Logos "), page);
    grpLogos->setObjectName(QStringLiteral("grpLogos"));
    ckSkipByAspect = new QCheckBox(QStringLiteral("Do not download images where Width is 3+ times greater than Height"), grpLogos);
    ckSkipByAspect->setObjectName(QStringLiteral("ckSkipByAspect"));
    ckSkipGIF = new QCheckBox(QStringLiteral("Do not download GIFs"), grpLogos);
    ckSkipGIF->setObjectName(QStringLiteral("ckSkipGIF"));
    auto* logos = new QVBoxLayout(grpLogos);
    logos->addWidget(ckSkipByAspect);
    logos->addWidget(ckSkipGIF);
    // The group is hidden, but both check boxes are still loaded and saved.
    grpLogos->hide();

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(Banner(QStringLiteral("Download preferences"), page));
    layout->addWidget(grpSearchPath);
    layout->addWidget(thumbnails);
    layout->addWidget(large);
    layout->addWidget(grpLogos);
    layout->addStretch(1);
    return page;
}

bool TdlgProjWizard::Execute()
{
    // Start runs again on each Execute, so every run begins with a new project and reset fields.
    // The result is m_accepted, which only Finish sets, not the code that exec returns.
    Start();
    edURL->setFocus();
    exec();
    return m_accepted;
}

void TdlgProjWizard::Start()
{
    // Stopping first prevents a Process still running from an earlier run from writing into the
    // fields being reset.
    StopProcessing();
    m_accepted = false;
    btNext->setEnabled(false);
    btPrev->setEnabled(false);
    Wizard->setCurrentIndex(0);
    // Called directly because setCurrentIndex(0) emits nothing when page 0 is already current.
    WizardPageChanged(0);
    m_project = std::make_unique<TProject>();
    pbBrowser->setValue(0);
    m_documentLoaded = false;
    edURL->clear();
    edTitle->clear();
    btNext->setText(QStringLiteral("Next"));
    // The fields are then filled from the new project's options, which replaces the clears above
    // with whatever those options hold.
    LoadFromProject();
}

void TdlgProjWizard::LoadFromProject()
{
    TProject& project = *m_project;
    const TOptionsList& o = project.Options();
    edURL->setText(ToQString(GetString(o, Option::URL)));
    edTitle->setText(ToQString(GetString(o, Option::Title)));
    ShowThumbnail(project.GetThumbnail());
    // The wizard keeps its own converted copy in m_thumbPicture, so the project's thumbnail can be
    // released right after it is shown.
    project.ReleaseThumbnail();
    CheckButton(grpURLKindButtons, GetInteger(o, Option::URLKind));
    edMinWidth->setValue(GetInteger(o, Option::MinWidth));
    edMinHeight->setValue(GetInteger(o, Option::MinHeight));
    // whole Kb, truncated toward zero
    edMinPicSize->setValue(GetInteger(o, Option::MinPicSize) / 1024);
    edMaxDocSize->setValue(GetInteger(o, Option::MaxDocSize) / 1024);
    edMaxPicSize->setValue(GetInteger(o, Option::MaxPicSize) / 1024);
    ckSkipByAspect->setChecked(GetBoolean(o, Option::SkipByAspect));
    ckSkipGIF->setChecked(GetBoolean(o, Option::SkipGIF));
    memComments->setPlainText(ToQString(GetString(o, Option::Comments)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    SelectCategory(GetString(o, Option::Category));
    // The search choice always starts at "Whole domain", whatever the project holds.
    // grpSearchPathClick is called as well in case that button was already checked and no toggle
    // fires.
    CheckButton(grpSearchPathButtons, 0);
    grpSearchPathClick();
    reStatus->clear();
}

void TdlgProjWizard::SaveToProject()
{
    TProject& project = *m_project;
    TOptionsList& o = project.Options();
    const std::string url = ToStdString(edURL->text());
    SetString(o, Option::URL, url);
    // The domain is the lowercased host of the address as typed.
    SetString(o, Option::Domain, AsciiLower(HostOf(url)));
    SetString(o, Option::Title, ToStdString(LeftCharacters(edTitle->text(), 150)));

    // The picture is drawn at the origin of a black 160 x 120 canvas, so a smaller picture leaves
    // black edges at the right and bottom. The canvas is then saved as JPEG at quality 75 into the
    // project's thumbnail stream, replacing the bytes it held.
    QImage bitmap(kThumbWidth, kThumbHeight, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        painter.drawImage(0, 0, m_thumbPicture);
    }
    QByteArray& stream = project.ThumbnailStream();
    stream.clear();
    QBuffer buffer(&stream);
    buffer.open(QIODevice::WriteOnly);
    bitmap.save(&buffer, "JPEG", 75);

    // checkedId gives -1 when no kind is checked, as after CheckButton with an id the group lacks.
    SetInteger(o, Option::URLKind, grpURLKindButtons->checkedId());
    SetInteger(o, Option::MinWidth, edMinWidth->value());
    SetInteger(o, Option::MinHeight, edMinHeight->value());
    SetBoolean(o, Option::SkipByAspect, ckSkipByAspect->isChecked());
    SetBoolean(o, Option::SkipGIF, ckSkipGIF->isChecked());
    SetString(o, Option::Comments, ToStdString(memComments->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
    // the item the field shows, chosen from the list or typed; nothing for other text
    const int category = cmbCategory->findText(cmbCategory->currentText(), Qt::MatchFixedString);
    SetString(o, Option::Category, category >= 0 ? ToStdString(cmbCategory->itemText(category)) : std::string());
    // Unlike the properties dialog, every size is rewritten as whole Kb here; for example, 3 Kb
    // becomes 3072 bytes.
    SetInteger(o, Option::MinPicSize, edMinPicSize->value() * 1024);
    SetInteger(o, Option::MaxDocSize, edMaxDocSize->value() * 1024);
    SetInteger(o, Option::MaxPicSize, edMaxPicSize->value() * 1024);
    SetString(o, Option::SearchPath, grpSearchPathButtons->checkedId() == 1 ? ToStdString(edSearchPath->text()) : std::string());
}

void TdlgProjWizard::GuessCategory()
{
    TOptionsList categories;
    // The category list is read from file on each call.
    categories.LoadFromFile(DataFolder() + QStringLiteral("categories.dat"));
    // The guess comes from the lowercased page text and the typed address, and it goes only into
    // the options; the caller shows it with SelectCategory.
    SetString(m_project->Options(), Option::Category, ::GuessCategory(categories, m_pageText, ToStdString(edURL->text())));
}

void TdlgProjWizard::SelectCategory(const std::string& category)
{
    // The match ignores letter case; an unknown category gives -1 and leaves no item selected.
    cmbCategory->setCurrentIndex(cmbCategory->findText(ToQString(category), Qt::MatchFixedString));
}

void TdlgProjWizard::ShowThumbnail(const QImage& picture)
{
    // The image is converted to ARGB32 so that SaveToProject always draws from one known format.
    m_thumbPicture = picture.convertToFormat(QImage::Format_ARGB32);
    imgThumb->setPixmap(QPixmap::fromImage(m_thumbPicture));
}

void TdlgProjWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore; only the dialog's own show
    // reads the clipboard.
    if (event->spontaneous())
        return;
    // an address on the clipboard is taken at once; other text is not
    QString clip = QGuiApplication::clipboard()->text();
    // Only the text up to the first CR or LF is used.
    const qsizetype lineEnd = clip.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineEnd >= 0)
        clip.truncate(lineEnd);
    edURL->insert(clip.trimmed());
    const QString text = edURL->text();
    if (!text.contains(QLatin1String("http://")) && !text.contains(QLatin1String("https://"))
        && !text.contains(QLatin1String("www.")))
        edURL->clear();
    btProcessURL->setEnabled(true);
}

void TdlgProjWizard::btProcessURLClick()
{
    if (edURL->text().trimmed().isEmpty()) {
        ShowError(QStringLiteral("URL cannot be empty"), this);
        return;
    }
    // Process stays disabled until a failure, a user edit or the next show enables it again; Enter
    // in the address field still processes.
    btProcessURL->setEnabled(false);
    btNext->setEnabled(false);
    m_documentLoaded = false;
    m_documentMissing = false;
    m_lastStatus.clear();
    m_pageText.clear();
    m_completedAtMs = -1;
    // Fresh white captures on each Process mean a page that paints nothing shows white instead of
    // the previous page.
    m_pageCapture = QImage(TWizardBrowser::Width, TWizardBrowser::Height, QImage::Format_ARGB32);
    m_pageCapture.fill(Qt::white);
    m_thumbCapture = QImage(kThumbWidth, kThumbHeight, QImage::Format_ARGB32);
    m_thumbCapture.fill(Qt::white);
    if (!m_browser) {
        // the engine starts once per run, at the first Process
        m_browser = new TWizardBrowser;
        connect(m_browser, &TWizardBrowser::StatusTextChange, this, &TdlgProjWizard::BrStatusTextChange);
        connect(m_browser, &TWizardBrowser::ProgressChange, this, &TdlgProjWizard::BrProgressChange);
        connect(m_browser, &TWizardBrowser::DocumentComplete, this, &TdlgProjWizard::BrDocumentComplete);
    }
    // Each Process starts the tick count at 0 and arms the first tick m_tickMs ahead.
    m_browser->Navigate(edURL->text());
    reStatus->setFocus();
    m_ticks = 0;
    m_timerEnabled = true;
    StartTimer(m_tickMs);
}

void TdlgProjWizard::StartTimer(int ms)
{
    // Negative delays are clamped to 0, which fires the tick at once.
    tmGetImage->start(std::max(ms, 0));
}

void TdlgProjWizard::StopProcessing()
{
    m_timerEnabled = false;
    tmGetImage->stop();
    // also drops answers still under way
    if (m_browser)
        m_browser->Stop();
}

// The browser's reports count only while a Process runs: a page that moves on by
// itself later (a timed refresh) changes nothing the user has seen.
void TdlgProjWizard::BrStatusTextChange(const QString& text)
{
    if (!m_timerEnabled)
        return;
    // Status lines add up in the box, and the last one is kept for the failure message.
    reStatus->append(text);
    m_lastStatus = text;
}

void TdlgProjWizard::edURLEdited()
{
    // what Next would take is the page processed, so another address is processed first
    if (m_timerEnabled)
        StopProcessing();
    btNext->setEnabled(false);
    btProcessURL->setEnabled(true);
}

void TdlgProjWizard::BrProgressChange(int progress, int maximum)
{
    if (!m_timerEnabled)
        return;
    // The browser's maximum replaces the bar's maximum on each report.
    pbBrowser->setMaximum(maximum);
    pbBrowser->setValue(progress);
}

void TdlgProjWizard::BrDocumentComplete(const QUrl& url, const TBrowserDocument& document)
{
    if (!m_timerEnabled)
        return;
    m_documentLoaded = true;
    // The completion time starts the paint-settle wait that tmGetImageTimer checks.
    m_completedAtMs = NowMs();
    // the picture is taken once the engine has had time to paint the page
    if (m_timerEnabled && tmGetImage->remainingTime() > PaintSettleMs)
        StartTimer(PaintSettleMs);
    if (!url.isEmpty())
        edURL->setText(url.toString());
    m_pageText.clear();
    if (!document.present) {
        // Only the missing page is noted here; the next tick reports the failure.
        m_documentMissing = true;
        return;
    }
    // A title of 3 characters or fewer keeps the title the field already held.
    if (document.title.size() > 3)
        edTitle->setText(document.title);
    if (document.hasHead)
        m_pageText = ToStdString(document.headHtml);
    // The result is the lowercased head, when there is one, followed by the lowercased body; this
    // is the text GuessCategory searches.
    m_pageText = AsciiLower(m_pageText) + AsciiLower(ToStdString(document.bodyHtml));
}

void TdlgProjWizard::tmGetImageTimer()
{
    if (!m_timerEnabled)
        return;
    // For example, with PaintSettleMs at 500 and completion 200 ms ago, the tick is re-armed for
    // 300 ms and is not counted.
    if (m_documentLoaded) {
        const qint64 since = NowMs() - m_completedAtMs;
        if (since < PaintSettleMs) {
            StartTimer(static_cast<int>(PaintSettleMs - since));
            return;
        }
    }
    ++m_ticks;
    if (m_browser) {
        // Every counted tick repaints the preview from the page as it stands, so the thumbnail
        // updates while loading. It is scaled to 160 x 120 without keeping the aspect ratio.
        m_browser->DrawInto(m_pageCapture);
        m_thumbCapture = m_pageCapture.scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ShowThumbnail(m_thumbCapture);
    }
    if (m_documentLoaded && m_documentMissing) {
        // nothing to make a project of: the address is corrected and processed again
        m_timerEnabled = false;
        pbBrowser->setValue(0);
        btProcessURL->setEnabled(true);
        reStatus->append(QStringLiteral("The page could not be opened%1. Correct the address and click \"Process\" again.")
                             .arg(m_lastStatus.isEmpty() ? QString() : QStringLiteral(" (") + m_lastStatus + QLatin1Char(')')));
        edURL->setFocus();
        emit ProcessingDone();
        return;
    }
    if (m_documentLoaded) {
        // On success, Next is enabled and Process stays disabled until the address is edited, so
        // Next always takes the page that was processed.
        m_timerEnabled = false;
        btNext->setEnabled(true);
        GuessCategory();
        SelectCategory(GetString(m_project->Options(), Option::Category));
        emit ProcessingDone();
        return;
    }
    // On tick m_timeOutTicks + 1 the load is stopped and the browser is asked for what arrived. If
    // nothing has completed by tick m_timeOutTicks + 6, the browser's address is passed to
    // BrDocumentComplete with a default document. For example, with 30 ticks of 1000 ms, the stop
    // comes on tick 31 and the fallback on tick 36.
    if (m_ticks == m_timeOutTicks + 1 && m_browser) {
        // a page that never completes is taken as far as it came
        reStatus->append(QStringLiteral("The page did not complete within %1 seconds: stopped")
                             .arg(m_timeOutTicks * m_tickMs / 1000.0));
        m_browser->Stop();
        m_browser->TakeDocument();
    } else if (m_ticks > m_timeOutTicks + 5) {
        // not even that answered
        BrDocumentComplete(m_browser ? m_browser->Url() : QUrl(), TBrowserDocument{});
    }
    // Re-armed only here, after all the work of the tick, so ticks never run into each other.
    StartTimer(m_tickMs);
}

void TdlgProjWizard::btNextClick()
{
    if (Wizard->currentIndex() == 0) {
        StopProcessing();
        // Each time Next leaves page 0, the content page's path is refilled with the address's
        // path, or left empty when SplitAddress fails, which overwrites any path typed earlier.
        TAddressParts parts;
        edSearchPath->setText(SplitAddress(ToStdString(edURL->text()), parts) ? ToQString(parts.path) : QString());
    }
    if (Wizard->currentIndex() < Wizard->count() - 1) {
        Wizard->setCurrentIndex(Wizard->currentIndex() + 1);
        return;
    }
    SaveToProject();
    // Set before accept so that Execute, which returns after exec, sees true.
    m_accepted = true;
    accept();
}

void TdlgProjWizard::btPrevClick()
{
    if (Wizard->currentIndex() > 0)
        Wizard->setCurrentIndex(Wizard->currentIndex() - 1);
}

void TdlgProjWizard::btCancelClick()
{
    reject();
}

void TdlgProjWizard::reject()
{
    // Cancel, Escape and the window's close button all pass through reject, so the browser and the
    // timer stop however the wizard is left.
    StopProcessing();
    QDialog::reject();
}

void TdlgProjWizard::WizardPageChanged(int index)
{
    btPrev->setEnabled(index > 0);
    // The last page turns Next into Finish, which btNextClick takes as save and accept.
    btNext->setText(index == Wizard->count() - 1 ? QStringLiteral("Finish") : QStringLiteral("Next"));
}

void TdlgProjWizard::grpSearchPathClick()
{
    // The path field is enabled only while "Pathes containing" (id 1) is checked.
    edSearchPath->setEnabled(grpSearchPathButtons->checkedId() == 1);
}
