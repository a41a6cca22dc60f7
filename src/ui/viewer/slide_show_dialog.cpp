/*
 * Builds the fixed-size modal dialog by hand and moves its two values between the settings and its
 * controls. Execute loads the settings into the spin box and the radio group and runs the dialog;
 * only btOkClick writes them back. The settings hold the interval in milliseconds and the dialog
 * shows whole seconds. The direction is the checked radio button's id, 0 to 2, or -1 when none is
 * checked.
 */
#include "ui/viewer/slide_show_dialog.h"

#include "settings/app_settings.h"
#include "base/options_list.h"
#include "settings/settings_keys.h"
#include "ui/widgets/ui_fonts.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Both bounds serve the spin box's range and the clamping done on loading and saving.
constexpr int kMinSeconds = 1;
constexpr int kMaxSeconds = 99;

} // namespace

TdlgSS::TdlgSS(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSS"));
    setWindowTitle(QStringLiteral("SlideShow Options"));
    // DejaVu Sans runs wider than the face the dialog was laid out for: at 15
    // pixels its texts fit their places
    setFont(InterfaceFont(kInterfaceFontPx));
    // Every child is placed by absolute geometry, so the size is fixed to match it.
    setFixedSize(339, 176);
    setModal(true);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::StyledPanel);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 225, 161);

    Label1 = new QLabel(QStringLiteral("Interval:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 24, 62, 27);

    edInterval = new QSpinBox(this);
    edInterval->setObjectName(QStringLiteral("edInterval"));
    edInterval->setRange(kMinSeconds, kMaxSeconds);
    // This start value is replaced by LoadFromSettings on each Execute.
    edInterval->setValue(3);
    edInterval->setGeometry(80, 24, 73, 27);
    Label1->setBuddy(edInterval);

    Label2 = new QLabel(QStringLiteral("seconds"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(160, 24, 70, 27);

    rgrpDirection = new QGroupBox(QStringLiteral(" Direction "), this);
    rgrpDirection->setObjectName(QStringLiteral("rgrpDirection"));
    rgrpDirection->setGeometry(16, 64, 209, 89);
    m_directions = new QButtonGroup(this);
    auto* items = new QVBoxLayout(rgrpDirection);
    items->setContentsMargins(10, 2, 10, 4);
    items->setSpacing(0);
    const char* names[] = {"Forward", "Reverse", "Random"};
    for (int i = 0; i < 3; ++i) {
        auto* item = new QRadioButton(QString::fromLatin1(names[i]), rgrpDirection);
        item->setObjectName(QStringLiteral("rgrpDirection%1").arg(i));
        items->addWidget(item);
        // Each button's id is its index, and that id is the stored direction: Forward 0, Reverse
        // 1, Random 2.
        m_directions->addButton(item, i);
    }
    SetDirectionIndex(0);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(241, 8, 93, 25);
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(241, 40, 93, 25);
    connect(btOk, &QPushButton::clicked, this, &TdlgSS::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &TdlgSS::btCancelClick);
}

TdlgSS::~TdlgSS() = default;

bool TdlgSS::Execute()
{
    // Reset first, so a dialog closed by Cancel or by its window returns false.
    m_accepted = false;
    LoadFromSettings();
    edInterval->setFocus();
    exec();
    return m_accepted;
}

void TdlgSS::LoadFromSettings()
{
    const TOptionsList& settings = Settings();
    // whole seconds, the remainder dropped; the spin box keeps 1 to 99
    edInterval->setValue(std::clamp(GetInteger(settings, Setting::SlideShowInterval) / 1000, kMinSeconds, kMaxSeconds));
    const int direction = GetInteger(settings, Setting::SlideShowDirection);
    // A negative stored value leaves no button checked, and any value above 2 checks Random.
    SetDirectionIndex(direction < 0 ? -1 : std::min(direction, 2));
}

void TdlgSS::SaveToSettings()
{
    // the spin box's value is its text; text that is no number counts as the minimum
    bool ok = false;
    // For example, a value of 7 is stored as 7000 ms.
    int seconds = edInterval->cleanText().trimmed().toInt(&ok);
    if (!ok)
        seconds = kMinSeconds;
    seconds = std::clamp(seconds, kMinSeconds, kMaxSeconds);
    SetInteger(Settings(), Setting::SlideShowInterval, seconds * 1000);
    // Stores -1 when no button is checked, and SlideShowStep turns that into no step.
    SetInteger(Settings(), Setting::SlideShowDirection, DirectionIndex());
}

void TdlgSS::btOkClick()
{
    SaveToSettings();
    // Set before accept() so that Execute, returning after exec(), reports OK.
    m_accepted = true;
    accept();
}

void TdlgSS::btCancelClick()
{
    reject();
}

int TdlgSS::DirectionIndex() const
{
    return m_directions->checkedId();
}

void TdlgSS::SetDirectionIndex(int index)
{
    if (index < 0) {
        // an exclusive group cannot be emptied while it is exclusive
        m_directions->setExclusive(false);
        for (QAbstractButton* button : m_directions->buttons())
            button->setChecked(false);
        // Exclusivity comes back at once, so later clicks again leave at most one button checked.
        m_directions->setExclusive(true);
        return;
    }
    // Index must be 0 to 2 here; LoadFromSettings caps larger stored values at 2.
    m_directions->button(index)->setChecked(true);
}
