/*
 * Builds the About window in code and runs it. The constructor lays out a framed panel holding the
 * name, a version label and a mail label, puts a centred OK button under it, and fixes the
 * window's size. Execute clears the accepted flag, fills in the version text and runs the dialog
 * modally. Only OK sets the flag, so closing with Esc or the title bar makes Execute return false.
 * The mail label has no click signal, so the dialog filters its events and opens the support
 * address through the shell.
 */
#include "ui/dialogs/about_dialog.h"

#include "settings/app_settings.h"
#include "ui/widgets/shell_open.h"
#include "ui/widgets/ui_fonts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TdlgAbout::TdlgAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFont(InterfaceFont(kInterfaceFontPx));

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);

    Label1 = new QLabel(QStringLiteral("Fotoloom"), frame);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(InterfaceFont(33, true));
    lbVerInfo = new QLabel(frame);
    lbVerInfo->setObjectName(QStringLiteral("lbVerInfo"));
    lbVerInfo->setFixedSize(353, 81);
    lbVerInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbVerInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label shows only the address part of the mailto URL, while its tooltip shows the whole
    // URL.
    lbMail = new QLabel(QStringLiteral("Write to us: ") + SupportMail().path(), frame);
    lbMail->setObjectName(QStringLiteral("lbMail"));
    QFont mailFont = lbMail->font();
    mailFont.setUnderline(true);
    lbMail->setFont(mailFont);
    QPalette mailPalette = lbMail->palette();
    mailPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    lbMail->setPalette(mailPalette);
    lbMail->setCursor(Qt::PointingHandCursor);
    lbMail->setToolTip(SupportMail().toString());
    // Routes the label's events through eventFilter below; without this, clicking the label does
    // nothing.
    lbMail->installEventFilter(this);

    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(18, 12, 18, 12);
    inner->setSpacing(6);
    inner->addWidget(Label1);
    inner->addWidget(lbVerInfo);
    inner->addWidget(lbMail);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    connect(btOk, &QPushButton::clicked, this, &TdlgAbout::btOkClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    // The window is at least 414 × 226 pixels, grows to the layout's preferred size if the fonts
    // need more, and cannot be resized either way.
    setFixedSize(std::max(414, layout->sizeHint().width()), std::max(226, layout->sizeHint().height()));
}

TdlgAbout::~TdlgAbout() = default;

QUrl TdlgAbout::SupportMail()
{
    return QUrl(QStringLiteral("mailto:support@fotoloom.org"));
}

bool TdlgAbout::Execute()
{
    // Reset so that a second run of the same dialog does not report the OK of an earlier run.
    m_accepted = false;
    ShowVersionInfo();
    exec();
    return m_accepted;
}

void TdlgAbout::ShowVersionInfo()
{
    lbVerInfo->setText(QStringLiteral("Build: %1\n"
                                      "Written by the Fotoloom developers\n"
                                      "Copyright \u00A9 2024 the Fotoloom developers\n")
                           .arg(AppVersion()));
}

void TdlgAbout::btOkClick()
{
    // Set before accept() so that Execute, which returns once exec() ends, sees it.
    m_accepted = true;
    accept();
}

void TdlgAbout::lbMailClick()
{
    OpenWithShell(SupportMail().toString());
}

bool TdlgAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on the mail label counts as a click, and returning true keeps the
    // label from handling it too; every other event and object goes to the base class.
    if (watched == lbMail && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lbMailClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
