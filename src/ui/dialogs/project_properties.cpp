/*
 * Builds a modal dialog over the options of one existing project. The constructor lays out a site
 * page and a content page, then LoadFromProject fills every field from the project's options list.
 * Execute writes the fields back with SaveToProject only when the dialog is accepted. Sizes are
 * held in bytes in the options but shown in whole Kb, and comments are held with CR LF line ends
 * but shown with LF. The dialog keeps a reference to the project, so the project must outlive it;
 * writing the project to disk is left to the caller.
 */
#include "ui/dialogs/project_properties.h"

#include "base/options_list.h"
#include "base/text_convert.h"
#include "description/project_options.h"
#include "project/project.h"
#include "ui/widgets/number_field.h"
#include "ui/widgets/ui_fonts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>

namespace {

// The largest Kb value whose byte count still fits an int after the multiplication by 1024: with a
// 32-bit int, 2147483647 / 1024 = 2097151.
constexpr int kMaxKb = INT_MAX / 1024;
// Upper bound of the width and height fields; every number field starts at 0.
constexpr int kMaxPixels = 100000;
// Title limit, kept by the line edit and applied again on saving.
constexpr int kTitleLength = 150;

} // namespace

// Both pages are built before LoadFromProject because it writes into the field pointers they set;
// each page gets stretch 1, so the two share the width evenly.
TdlgProjProperties::TdlgProjProperties(TProject& project, QWidget* parent) : QDialog(parent), m_project(project)
{
    setObjectName(QStringLiteral("dlgProjProperties"));
    setWindowTitle(QStringLiteral("Project properties"));
    setFont(InterfaceFont(kInterfaceFontPx));
    auto* pages = new QHBoxLayout;
    pages->setSpacing(16);
    pages->addWidget(BuildSitePage(), 1);
    pages->addWidget(BuildContentPage(), 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("btsProperties"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pages, 1);
    layout->addWidget(buttons);
    LoadFromProject();
}

QWidget* TdlgProjProperties::BuildSitePage()
{
    auto* page = new QGroupBox(QStringLiteral(" Site Properties "), this);
    page->setObjectName(QStringLiteral("grpSite"));
    edTitle = new QLineEdit(page);
    edTitle->setObjectName(QStringLiteral("edTitle"));
    edTitle->setMaxLength(kTitleLength);
    cmbCategory = new QComboBox(page);
    cmbCategory->setObjectName(QStringLiteral("cmbCategory"));
    cmbCategory->setEditable(true);
    cmbCategory->setInsertPolicy(QComboBox::NoInsert);
    // The list comes from Categories() and is sorted. The field is editable with NoInsert, so
    // typed text never becomes a new item and is only matched against the list on saving.
    for (const std::string& category : Categories())
        cmbCategory->addItem(ToQString(category));
    cmbCategory->model()->sort(0);
    memComments = new QPlainTextEdit(page);
    memComments->setObjectName(QStringLiteral("memComments"));
    auto* layout = new QVBoxLayout(page);
    // Each label is made the buddy of its field, so the & mnemonic in its caption moves focus to
    // that field.
    auto addLabelled = [&](const char* caption, QWidget* field) {
        auto* label = new QLabel(QString::fromLatin1(caption), page);
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
    };
    addLabelled("&Title", edTitle);
    addLabelled("Site &Category", cmbCategory);
    addLabelled("C&omments", memComments);
    return page;
}

QWidget* TdlgProjProperties::BuildContentPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Content"));
    auto* search = new QGroupBox(QStringLiteral(" Search for images: "), page);
    search->setObjectName(QStringLiteral("grpSearchPath"));
    grpSearchPathButtons = new QButtonGroup(search);
    auto* whole = new QRadioButton(QStringLiteral("Whole domain"), search);
    auto* containing = new QRadioButton(QStringLiteral("Pathes containing:"), search);
    grpSearchPathButtons->addButton(whole, 0);
    grpSearchPathButtons->addButton(containing, 1);
    edSearchPath = new QLineEdit(search);
    edSearchPath->setObjectName(QStringLiteral("edSearchPath"));
    // Any toggle re-reads the checked id rather than using the toggled one, so the path field is
    // enabled exactly while "Pathes containing" (id 1) is checked.
    connect(grpSearchPathButtons, &QButtonGroup::idToggled, this,
            [this](int, bool) { edSearchPath->setEnabled(grpSearchPathButtons->checkedId() == 1); });
    auto* searchLayout = new QGridLayout(search);
    searchLayout->addWidget(whole, 0, 0);
    searchLayout->addWidget(containing, 1, 0);
    searchLayout->addWidget(edSearchPath, 1, 1);
    searchLayout->setColumnStretch(1, 1);

    // Number fields run from 0 to maximum in steps of step. They are created on the page, and
    // group below reparents them into their box.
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
        int row = 0;
        for (const auto& [caption, edit] : rows) {
            // The field is moved into the box before the grid takes it, so each field belongs to
            // the box that lays it out.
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
    auto* logos = new QGroupBox(QStringLiteral(" Skip Logos "), page);
    logos->setObjectName(QStringLiteral("grpLogos"));
    ckSkipByAspect = new QCheckBox(QStringLiteral("Do not download images where Width is 3+ times greater than Height"), logos);
    ckSkipByAspect->setObjectName(QStringLiteral("ckSkipByAspect"));
    ckSkipGIF = new QCheckBox(QStringLiteral("Do not download GIFs"), logos);
    ckSkipGIF->setObjectName(QStringLiteral("ckSkipGIF"));
    auto* logosLayout = new QVBoxLayout(logos);
    logosLayout->addWidget(ckSkipByAspect);
    logosLayout->addWidget(ckSkipGIF);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(search);
    layout->addWidget(thumbnails);
    layout->addWidget(large);
    layout->addWidget(logos);
    layout->addStretch(1);
    return page;
}

void TdlgProjProperties::LoadFromProject()
{
    const TOptionsList& o = m_project.Options();
    edTitle->setText(ToQString(GetString(o, Option::Title)));
    // MatchFixedString compares without letter case; a stored category that is not in the list
    // gives -1, which leaves no item selected.
    cmbCategory->setCurrentIndex(cmbCategory->findText(ToQString(GetString(o, Option::Category)), Qt::MatchFixedString));
    memComments->setPlainText(ToQString(GetString(o, Option::Comments)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    const QString searchPath = ToQString(GetString(o, Option::SearchPath));
    // An empty path checks "Whole domain" (id 0) and any other path checks id 1. The field's
    // enabled state is also set directly, because checking a button that is already checked emits
    // no toggle.
    grpSearchPathButtons->button(searchPath.isEmpty() ? 0 : 1)->setChecked(true);
    edSearchPath->setText(searchPath);
    edSearchPath->setEnabled(!searchPath.isEmpty());
    edMinWidth->setValue(GetInteger(o, Option::MinWidth));
    edMinHeight->setValue(GetInteger(o, Option::MinHeight));
    // whole Kb, truncated toward zero, as the wizard shows them
    edMinPicSize->setValue(GetInteger(o, Option::MinPicSize) / 1024);
    edMaxDocSize->setValue(GetInteger(o, Option::MaxDocSize) / 1024);
    edMaxPicSize->setValue(GetInteger(o, Option::MaxPicSize) / 1024);
    ckSkipByAspect->setChecked(GetBoolean(o, Option::SkipByAspect));
    ckSkipGIF->setChecked(GetBoolean(o, Option::SkipGIF));
}

void TdlgProjProperties::SaveToProject()
{
    TOptionsList& o = m_project.Options();
    SetString(o, Option::Title, ToStdString(edTitle->text().left(kTitleLength)));
    // the item the field shows, chosen from the list or typed; nothing for other text
    const int category = cmbCategory->findText(cmbCategory->currentText(), Qt::MatchFixedString);
    // The list's own spelling of the item is stored, not the typed text, so text that differs only
    // in letter case saves the listed name.
    SetString(o, Option::Category, category >= 0 ? ToStdString(cmbCategory->itemText(category)) : std::string());
    // Line ends go back to CR LF, the reverse of LoadFromProject, so an unchanged comment is
    // stored as it was read.
    SetString(o, Option::Comments, ToStdString(memComments->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
    // A path is kept only while id 1 is checked; "Whole domain" stores an empty path, which
    // LoadFromProject reads back as "Whole domain".
    SetString(o, Option::SearchPath, grpSearchPathButtons->checkedId() == 1 ? ToStdString(edSearchPath->text()) : std::string());
    SetInteger(o, Option::MinWidth, edMinWidth->value());
    SetInteger(o, Option::MinHeight, edMinHeight->value());
    // a size left as it was keeps its bytes: only a changed field is rounded to whole Kb
    auto setKb = [&o](const TIntegerKey& key, const TNumberField* edit) {
        // For example, 1500 bytes shows as 1 Kb. Left at 1, it stays 1500 bytes; set to 2, it
        // becomes 2048.
        if (edit->value() != GetInteger(o, key) / 1024)
            SetInteger(o, key, edit->value() * 1024);
    };
    setKb(Option::MinPicSize, edMinPicSize);
    setKb(Option::MaxDocSize, edMaxDocSize);
    setKb(Option::MaxPicSize, edMaxPicSize);
    SetBoolean(o, Option::SkipByAspect, ckSkipByAspect->isChecked());
    SetBoolean(o, Option::SkipGIF, ckSkipGIF->isChecked());
}

bool TdlgProjProperties::Execute()
{
    if (exec() != QDialog::Accepted)
        return false;
    // Options change only after OK; Cancel or closing the window leaves the project as it was.
    SaveToProject();
    return true;
}
