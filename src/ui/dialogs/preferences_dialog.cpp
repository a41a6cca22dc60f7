/*
 * Edits the program's shared settings in a modal dialog: a framed grid of two number fields, four
 * check boxes and two text fields, with OK and Cancel below. Execute clears the accepted flag,
 * fills the fields through LoadSettings and runs the dialog; only btOkClick sets the flag again.
 * OK first checks the repository address and the CA file and stays open on either error; it then
 * has SaveSettings copy the fields into Settings() and WriteSettings store them at once. Cancel
 * rejects and leaves the settings untouched. The time-out is kept in milliseconds and shown in
 * whole seconds.
 */
#include "ui/dialogs/preferences_dialog.h"

#include "crawl/tls_config.h"
#include "description/description.h"
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "base/text_convert.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/number_field.h"
#include "ui/widgets/ui_fonts.h"

#include <QCheckBox>
#include <QUrl>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Ranges of the two number fields. The time-out is entered in seconds and stored times 1000, so
// after OK the settings hold 15000 to 999000 ms.
constexpr int kMinTimeOutSeconds = 15;
constexpr int kMaxTimeOutSeconds = 999;
constexpr int kMinAttempts = 1;
constexpr int kMaxAttempts = 10;

} // namespace

TdlgPreferences::TdlgPreferences(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPreferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    setFont(InterfaceFont(kInterfaceFontPx));

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);

    edMaxTimeOut = new TNumberField(kMinTimeOutSeconds, kMaxTimeOutSeconds, 1, frame);
    edMaxTimeOut->setObjectName(QStringLiteral("edMaxTimeOut"));
    edMaxAttempts = new TNumberField(kMinAttempts, kMaxAttempts, 1, frame);
    edMaxAttempts->setObjectName(QStringLiteral("edMaxAttempts"));
    edMaxTimeOut->setMinimumWidth(90);
    edMaxAttempts->setMinimumWidth(90);
    auto* lbTimeOut = new QLabel(QStringLiteral("Max. Timeout ( sec )"), frame);
    lbTimeOut->setBuddy(edMaxTimeOut);
    auto* lbAttempts = new QLabel(QStringLiteral("Max. number of download attempts:"), frame);
    lbAttempts->setBuddy(edMaxAttempts);

    ckAutoContribute = new QCheckBox(frame);
    ckAutoContribute->setObjectName(QStringLiteral("ckAutoContribute"));
    auto* lbContribute = new QLabel(QStringLiteral("Automatically contribute my projects to the shared repository"), frame);
    lbContribute->setWordWrap(true);
    lbContribute->setBuddy(ckAutoContribute);
    ckEagerSlots = new QCheckBox(QStringLiteral("Fetch with every slot at once"), frame);
    ckEagerSlots->setObjectName(QStringLiteral("ckEagerSlots"));
    ckEagerSlots->setToolTip(QStringLiteral("Start a download in every free slot at each step of the crawl, "
                                            "instead of one picture at a time"));
    ckKeepLargestCopy = new QCheckBox(QStringLiteral("Keep only the largest copy of each photograph"), frame);
    ckKeepLargestCopy->setObjectName(QStringLiteral("ckKeepLargestCopy"));
    ckKeepLargestCopy->setToolTip(QStringLiteral("When a crawl saves the same photograph again in another size or "
                                                 "quality, only the largest file stays"));

    ckObeyRobots = new QCheckBox(QStringLiteral("Obey robots.txt"), frame);
    ckObeyRobots->setObjectName(QStringLiteral("ckObeyRobots"));
    ckObeyRobots->setToolTip(QStringLiteral("Fetch nothing a site's robots.txt refuses to the robot \"Fotoloom\""));

    edRepositoryURL = new QLineEdit(frame);
    edRepositoryURL->setObjectName(QStringLiteral("edRepositoryURL"));
    // The settings' initial repository address shows greyed while the field is empty; the same
    // text is the example in btOkClick's error.
    edRepositoryURL->setPlaceholderText(QString::fromLatin1(Setting::RepositoryURL.initial->data(),
                                                            static_cast<qsizetype>(Setting::RepositoryURL.initial->size())));
    edRepositoryURL->setToolTip(QStringLiteral("The address of the shared repository's pages, ending in \"/\""));
    auto* lbRepository = new QLabel(QStringLiteral("Shared repository's address:"), frame);
    lbRepository->setBuddy(edRepositoryURL);

    edCAFile = new QLineEdit(frame);
    edCAFile->setObjectName(QStringLiteral("edCAFile"));
    edCAFile->setPlaceholderText(QStringLiteral("none: the system's certificates alone"));
    edCAFile->setToolTip(QStringLiteral("A PEM file of CA certificates trusted for https sites besides the system's"));
    auto* lbCAFile = new QLabel(QStringLiteral("Extra CA certificates for https (PEM file):"), frame);
    lbCAFile->setBuddy(edCAFile);

    // Rows 0 and 1 pair a label with a field, and every later row spans both columns. Column 0
    // takes the spare width, so the number fields keep their 90-pixel minimum at the right.
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(lbTimeOut, 0, 0);
    grid->addWidget(edMaxTimeOut, 0, 1);
    grid->addWidget(lbAttempts, 1, 0);
    grid->addWidget(edMaxAttempts, 1, 1);
    // The check box sits top-aligned beside its own word-wrapped label, so when the label breaks
    // onto two lines the box stays level with the first.
    auto* contribute = new QHBoxLayout;
    contribute->setSpacing(8);
    contribute->addWidget(ckAutoContribute, 0, Qt::AlignTop);
    contribute->addWidget(lbContribute, 1);
    grid->addLayout(contribute, 2, 0, 1, 2);
    grid->addWidget(ckEagerSlots, 3, 0, 1, 2);
    grid->addWidget(ckObeyRobots, 4, 0, 1, 2);
    grid->addWidget(ckKeepLargestCopy, 5, 0, 1, 2);
    grid->addWidget(lbRepository, 6, 0, 1, 2);
    grid->addWidget(edRepositoryURL, 7, 0, 1, 2);
    grid->addWidget(lbCAFile, 8, 0, 1, 2);
    grid->addWidget(edCAFile, 9, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    // OK is the default button, so Enter in a field presses it; Cancel never becomes the default,
    // even when it has focus.
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    connect(btOk, &QPushButton::clicked, this, &TdlgPreferences::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &TdlgPreferences::btCancelClick);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(frame);
    layout->addLayout(buttons);

    // fixed size: 460 wide, as high as the fields need
    const int width = std::max(460, layout->sizeHint().width());
    // The wrapped contribution label makes the height depend on the width. A height-for-width
    // layout gives the height needed at exactly this width; otherwise the layout's preferred
    // height is used.
    setFixedSize(width, layout->hasHeightForWidth() ? layout->heightForWidth(width) : layout->sizeHint().height());
}

TdlgPreferences::~TdlgPreferences() = default;

bool TdlgPreferences::Execute()
{
    // Cleared before every run, so Cancel, closing the window and OK refused by the checks all
    // return false.
    m_accepted = false;
    LoadSettings();
    exec();
    return m_accepted;
}

void TdlgPreferences::LoadSettings()
{
    // Example of the conversion below: 20500 ms is shown as 20 seconds, and 5000 ms as 5, which
    // the field raises to 15.
    const TOptionsList& settings = Settings();
    // whole seconds, truncated; the field brings the value into its range
    edMaxTimeOut->setValue(GetInteger(settings, Setting::MaxTimeOut) / 1000);
    edMaxAttempts->setValue(GetInteger(settings, Setting::MaxAttempts));
    ckAutoContribute->setChecked(GetBoolean(settings, Setting::AutoContribute));
    ckEagerSlots->setChecked(GetBoolean(settings, Setting::EagerSlots));
    ckObeyRobots->setChecked(GetBoolean(settings, Setting::ObeyRobots));
    ckKeepLargestCopy->setChecked(GetBoolean(settings, Setting::KeepLargestCopy));
    edRepositoryURL->setText(ToQString(GetString(settings, Setting::RepositoryURL)));
    edCAFile->setText(ToQString(GetString(settings, Setting::CAFile)));
}

void TdlgPreferences::SaveSettings()
{
    TOptionsList& settings = Settings();
    // Seconds back to milliseconds: a stored 20500 shown as 20 is written back as 20000, so
    // pressing OK drops any fraction of a second.
    SetInteger(settings, Setting::MaxTimeOut, edMaxTimeOut->value() * 1000);
    SetInteger(settings, Setting::MaxAttempts, edMaxAttempts->value());
    SetBoolean(settings, Setting::AutoContribute, ckAutoContribute->isChecked());
    SetBoolean(settings, Setting::EagerSlots, ckEagerSlots->isChecked());
    // written only once the user changes it: config.dat stays as it was until then
    if (ckObeyRobots->isChecked() != GetBoolean(settings, Setting::ObeyRobots))
        SetBoolean(settings, Setting::ObeyRobots, ckObeyRobots->isChecked());
    // Same rule as for robots.txt: the key is set only when the box differs from what is stored.
    if (ckKeepLargestCopy->isChecked() != GetBoolean(settings, Setting::KeepLargestCopy))
        SetBoolean(settings, Setting::KeepLargestCopy, ckKeepLargestCopy->isChecked());
    // Both texts are stored trimmed of surrounding spaces, the same text btOkClick checked.
    SetString(settings, Setting::RepositoryURL, ToStdString(edRepositoryURL->text().trimmed()));
    SetString(settings, Setting::CAFile, ToStdString(edCAFile->text().trimmed()));
}

void TdlgPreferences::btOkClick()
{
    // a field still being edited is brought into its range first
    edMaxTimeOut->interpretText();
    edMaxAttempts->interpretText();
    // page names are put after the repository's address: it must be a folder
    // of an http or https site; the folder's "/" is added when it is all that is missing
    const QString repository = edRepositoryURL->text().trimmed();
    // Example: when the last part of the address is a folder name with no dot and no final "/",
    // the field gets that "/" if the longer form passes IsRepositoryAddress. A last part with a
    // dot is taken as a page's file name and left as typed for the check below.
    if (!repository.endsWith(QLatin1Char('/')) && !QUrl(repository).fileName().contains(QLatin1Char('.'))
        && IsRepositoryAddress(ToStdString(repository + QLatin1Char('/'))))
        edRepositoryURL->setText(repository + QLatin1Char('/'));
    // The check reads the field again, so it sees any "/" just added; on failure the text is
    // selected for correction and the dialog stays open.
    if (!IsRepositoryAddress(ToStdString(edRepositoryURL->text().trimmed()))) {
        ShowError(QStringLiteral("The shared repository's address must be an http or https address ending in \"/\",\n"
                                 "for example %1")
                      .arg(QString::fromLatin1(Setting::RepositoryURL.initial->data(),
                                               static_cast<qsizetype>(Setting::RepositoryURL.initial->size()))),
                  this);
        edRepositoryURL->setFocus();
        edRepositoryURL->selectAll();
        return;
    }
    // a CA file that cannot be read is refused here, not met later as certificate errors
    if (const QString error = TrustCaFile(edCAFile->text().trimmed()); !error.isEmpty()) {
        // The returned text is made a sentence: its first letter upper-cased and a full stop
        // added.
        ShowError(error.left(1).toUpper() + error.mid(1) + QLatin1Char('.'), this);
        edCAFile->setFocus();
        edCAFile->selectAll();
        return;
    }
    SaveSettings();
    // kept at once: a crash later loses nothing the user confirmed
    QString error;
    // A failed write is only reported: the dialog still accepts, with the new settings in memory.
    if (!WriteSettings(&error))
        ShowError(error, this);
    m_accepted = true;
    accept();
}

void TdlgPreferences::btCancelClick()
{
    // Nothing from the fields is written back, and m_accepted keeps the false set by Execute.
    reject();
}
