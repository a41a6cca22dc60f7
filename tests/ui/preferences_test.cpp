/*
 * Drives the preferences dialog the way a user would and checks what ends up in Settings() and in
 * config.dat. Each test creates a TTempHome first, seeds raw values with Store, and then either
 * calls LoadSettings or runs the modal Execute loop through ExecuteWith, where a queued callback
 * plays the user's part. The cases cover clamping to ranges, checkbox storage, defaults, the three
 * ways of leaving without saving, writing the file, validating the repository address, trusting
 * the CA file, and layout. TErrors collects the errors the dialog reports, so each refusal can be
 * counted and its wording checked.
 */
#include "settings/app_settings.h"
#include "base/options_list.h"
#include "ui/dialogs/preferences_dialog.h"
#include "ui/widgets/message_boxes.h"
#include "crawl/tls_config.h"

#include "support/http_test_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Writes raw text for a setting straight into Settings(), bypassing the dialog, so cases can seed
// malformed text such as "soon" or an empty string.
void Store(const char* name, const char* value)
{
    SetString(Settings(), std::string_view(name), value);
}

// Runs Execute, doing what the user does once the dialog is up.
bool ExecuteWith(TdlgPreferences& dialog, const std::function<void(TdlgPreferences&)>& user)
{
    // The zero-delay timer fires only once Execute's modal event loop is running, so the callback
    // finds the dialog up and active. A failed ASSERT_EQ returns only from this lambda. Capturing
    // by reference is fine because Execute blocks until the dialog closes.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        user(dialog);
    });
    // The tests treat true as OK and false as Cancel, Escape or closing the window.
    return dialog.Execute();
}

// The same dialog is reused, and LoadSettings re-reads the settings for every case. The timeout is
// stored in milliseconds and shown in seconds, clamped to 15..999; attempts are clamped to 1..10.
// For example, "5000" becomes 5 s and is raised to 15, and "-4" attempts become 1. Only "TRUE"
// checks the box, so "yes" shows it unchecked.
TEST(Preferences, ShowsTheSettingsInTheirRangesAndUnits)
{
    TTempHome home;
    TdlgPreferences dialog;
    struct TCase {
        const char* timeOut;
        const char* attempts;
        const char* contribute;
        int shownTimeOut;
        int shownAttempts;
        bool shownContribute;
    } cases[] = {
        {"180000", "3", "TRUE", 180, 3, true},
        {"5000", "20", "", 15, 10, false},     // below and above the ranges
        {"15999", "0", "FALSE", 15, 1, false},  // whole seconds, truncated
        {"999999", "-4", "", 999, 1, false},
        {"2000000", "10", "TRUE", 999, 10, true},
        {"", "", "", 15, 1, false},             // missing numbers read as -1
        {"soon", "many", "yes", 15, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.timeOut) + " " + c.attempts + " " + c.contribute);
        Store("MaxTimeOut", c.timeOut);
        Store("MaxAttempts", c.attempts);
        Store("AutoContribute", c.contribute);
        dialog.LoadSettings();
        EXPECT_EQ(dialog.findChild<QSpinBox*>("edMaxTimeOut")->value(), c.shownTimeOut);
        EXPECT_EQ(dialog.findChild<QSpinBox*>("edMaxAttempts")->value(), c.shownAttempts);
        EXPECT_EQ(dialog.findChild<QCheckBox*>("ckAutoContribute")->isChecked(), c.shownContribute);
    }
}

// Text is typed into the spin box's own line edit, so the spin box's validation decides what
// reaches the settings. The stored timeout is seconds times 1000: "120" becomes 120000. Attempts
// of "0" are stored as 1.
TEST(Preferences, OkStoresWhatTheUserTypedBroughtIntoRange)
{
    TTempHome home;
    TdlgPreferences dialog;
    struct TCase {
        const char* typedTimeOut;  // replaces the field's text
        const char* typedAttempts;
        int storedTimeOut;
        int storedAttempts;
    } cases[] = {
        {"999", "10", 999000, 10},
        {"15", "1", 15000, 1},
        {"5", "7", 15000, 7},   // below the range: its minimum
        {"", "", 15000, 1},     // not a whole number: the minimum
        {"120", "0", 120000, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.typedTimeOut) + " " + c.typedAttempts);
        // Reseeding before each case keeps a value stored by the previous case from passing as
        // this case's result.
        Store("MaxTimeOut", "180000");
        Store("MaxAttempts", "3");
        const bool accepted = ExecuteWith(dialog, [&](TdlgPreferences& d) {
            for (auto [name, text] : {std::pair{"edMaxTimeOut", c.typedTimeOut}, std::pair{"edMaxAttempts", c.typedAttempts}}) {
                // Keys go to the QLineEdit inside the QSpinBox; selecting all and pressing Delete
                // empties it before the new text is typed.
                QLineEdit* edit = d.findChild<QSpinBox*>(name)->findChild<QLineEdit*>();
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Delete);
                QTest::keyClicks(edit, text);
            }
            QTest::keyClick(d.findChild<QSpinBox*>("edMaxAttempts"), Qt::Key_Return);  // OK is the default button
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(GetInteger(Settings(), Setting::MaxTimeOut), c.storedTimeOut);
        EXPECT_EQ(GetInteger(Settings(), Setting::MaxAttempts), c.storedAttempts);
    }
}

// With empty stored text both boxes start unchecked. After OK a checked box is stored as "TRUE",
// and a box unchecked again is stored as "FALSE".
TEST(Preferences, CheckBoxesAreStoredAsBooleansOnOk)
{
    TTempHome home;
    TdlgPreferences dialog;
    Store("AutoContribute", "");
    Store("EagerSlots", "");
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        EXPECT_FALSE(d.findChild<QCheckBox*>("ckEagerSlots")->isChecked());
        EXPECT_EQ(d.findChild<QCheckBox*>("ckEagerSlots")->text(), "Fetch with every slot at once");
        d.findChild<QCheckBox*>("ckAutoContribute")->click();
        d.findChild<QCheckBox*>("ckEagerSlots")->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    EXPECT_EQ(GetText(Settings(), Setting::AutoContribute), "TRUE");
    EXPECT_EQ(GetText(Settings(), Setting::EagerSlots), "TRUE");
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        EXPECT_TRUE(d.findChild<QCheckBox*>("ckEagerSlots")->isChecked());
        d.findChild<QCheckBox*>("ckEagerSlots")->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    EXPECT_EQ(GetText(Settings(), Setting::EagerSlots), "FALSE");
    // AutoContribute was not touched in the second run, yet it keeps the "TRUE" written by the
    // first run.
    EXPECT_EQ(GetText(Settings(), Setting::AutoContribute), "TRUE");
}

// Unlike the other boxes, empty stored text shows this one checked. Unchecking it stores "FALSE",
// which GetBoolean then reads as false.
TEST(Preferences, KeepingTheLargestCopyIsOnUntilUnchecked)
{
    TTempHome home;
    TdlgPreferences dialog;
    Store("KeepLargestCopy", "");
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        auto* box = d.findChild<QCheckBox*>("ckKeepLargestCopy");
        EXPECT_EQ(box->text(), "Keep only the largest copy of each photograph");
        EXPECT_TRUE(box->isChecked());
        box->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    EXPECT_EQ(GetText(Settings(), Setting::KeepLargestCopy), "FALSE");
    EXPECT_FALSE(GetBoolean(Settings(), Setting::KeepLargestCopy));
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        EXPECT_FALSE(d.findChild<QCheckBox*>("ckKeepLargestCopy")->isChecked());
        d.findChild<QCheckBox*>("ckKeepLargestCopy")->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    EXPECT_EQ(GetText(Settings(), Setting::KeepLargestCopy), "TRUE");
}

// "Obey robots.txt" is on until the user turns it off, and config.dat gains its
// line only then.
TEST(Preferences, ObeyRobotsIsOnByDefaultAndWrittenOnlyWhenChanged)
{
    TTempHome home;
    TdlgPreferences dialog;
    const std::string before = Settings().Text();
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        EXPECT_EQ(d.findChild<QCheckBox*>("ckObeyRobots")->text(), "Obey robots.txt");
        EXPECT_TRUE(d.findChild<QCheckBox*>("ckObeyRobots")->isChecked());
        d.findChild<QPushButton*>("btOk")->click();
    }));
    // OK with the box left untouched adds no ObeyRobots entry to the settings text, yet GetBoolean
    // still reports true for the missing entry.
    EXPECT_EQ(Settings().Text().find("ObeyRobots"), std::string::npos) << Settings().Text();
    EXPECT_TRUE(GetBoolean(Settings(), Setting::ObeyRobots));
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        d.findChild<QCheckBox*>("ckObeyRobots")->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    EXPECT_EQ(GetText(Settings(), Setting::ObeyRobots), "FALSE");
    EXPECT_FALSE(GetBoolean(Settings(), Setting::ObeyRobots));
    EXPECT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        EXPECT_FALSE(d.findChild<QCheckBox*>("ckObeyRobots")->isChecked());
        d.findChild<QCheckBox*>("ckObeyRobots")->click();
        d.findChild<QPushButton*>("btOk")->click();
    }));
    // Checking the box again reads back as true; the test does not say whether the entry is then
    // written as "TRUE" or removed.
    EXPECT_TRUE(GetBoolean(Settings(), Setting::ObeyRobots));
}

TEST(Preferences, CancelEscapeAndCloseWriteNothing)
{
    TTempHome home;
    TdlgPreferences dialog;
    // Out-of-range values are seeded on purpose: if leaving the dialog wrote anything, the clamped
    // numbers would change the text compared with `before`.
    Store("MaxTimeOut", "5000");
    Store("MaxAttempts", "20");
    Store("AutoContribute", "");
    Store("EagerSlots", "");
    Store("RepositoryURL", "http://repository.example/plm/catalog/");
    const std::string before = Settings().Text();
    const std::function<void(TdlgPreferences&)> leave[] = {
        [](TdlgPreferences& d) { d.findChild<QPushButton*>("btCancel")->click(); },
        [](TdlgPreferences& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](TdlgPreferences& d) { d.close(); },
    };
    // Each way of leaving gets a fresh Execute on the same dialog, after the same edits to every
    // field.
    for (const auto& how : leave) {
        const bool accepted = ExecuteWith(dialog, [&](TdlgPreferences& d) {
            d.findChild<QSpinBox*>("edMaxTimeOut")->setValue(300);
            d.findChild<QSpinBox*>("edMaxAttempts")->setValue(5);
            d.findChild<QCheckBox*>("ckAutoContribute")->setChecked(true);
            d.findChild<QCheckBox*>("ckEagerSlots")->setChecked(true);
            d.findChild<QLineEdit*>("edRepositoryURL")->setText("http://team.example:8642/plm/catalog/");
            how(d);
        });
        EXPECT_FALSE(accepted);
        // Accepted() must agree with Execute's result for every way of leaving.
        EXPECT_FALSE(dialog.Accepted());
        EXPECT_EQ(Settings().Text(), before);
    }
}

// OK writes config.dat at once, whole; Cancel leaves it as it was.
TEST(Preferences, OkWritesConfigDatAtOnce)
{
    TTempHome home;
    TdlgPreferences dialog;
    // config.dat sits directly in DataFolder(), so DataFolder() is expected to end with a
    // separator.
    const QString config = DataFolder() + QStringLiteral("config.dat");
    Store("MaxAttempts", "3");
    Store("RepositoryURL", "http://repository.example/plm/catalog/");
    ASSERT_TRUE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        d.findChild<QSpinBox*>("edMaxAttempts")->setValue(7);
        d.findChild<QLineEdit*>("edRepositoryURL")->setText("http://team.example/plm");
        // mouseClick sends real mouse events, so the OK path is the one a user would take, not
        // just the button's click slot.
        QTest::mouseClick(d.findChild<QPushButton*>("btOk"), Qt::LeftButton);
    }));
    TOptionsList written;
    ASSERT_TRUE(written.LoadFromFile(config));
    EXPECT_EQ(GetInteger(written, Setting::MaxAttempts), 7);
    // The address was typed without a trailing "/", and it is stored with one added.
    EXPECT_EQ(GetString(written, Setting::RepositoryURL), "http://team.example/plm/");
    // The file on disk must match the in-memory settings text exactly, which shows that OK wrote
    // everything at once.
    EXPECT_EQ(written.Text(), Settings().Text());
    // nothing but the file itself is left in the folder
    EXPECT_EQ(QDir(DataFolder()).entryList({QStringLiteral("config.dat*")}, QDir::Files), QStringList({"config.dat"}));

    // The snapshot is taken in bytes, so Cancel is checked against the file's exact content.
    const QByteArray before = ReadFileBytes(config);
    EXPECT_FALSE(ExecuteWith(dialog, [](TdlgPreferences& d) {
        d.findChild<QSpinBox*>("edMaxAttempts")->setValue(2);
        QTest::mouseClick(d.findChild<QPushButton*>("btCancel"), Qt::LeftButton);
    }));
    EXPECT_EQ(ReadFileBytes(config), before);
}

// Where ShowError goes in these tests.
class TErrors final : public TMessageSink {
public:
    // The sink is registered for the object's lifetime and cleared in the destructor, so later
    // code never reaches a destroyed object.
    TErrors() { SetMessageSink(this); }
    ~TErrors() override { SetMessageSink(nullptr); }
    QStringList texts;
    void Error(const QString& text) override { texts.append(text); }
    // Any yes/no question the code asks during these tests is answered no.
    bool YesNo(const QString&) override { return false; }
};

// Accepted addresses are trimmed, keep the case of their scheme and host, and get a trailing "/"
// if missing. Refused ones include a path ending in a file name, a scheme other than http or
// https, no scheme, an empty host, a query, a fragment, a space in the host, and empty text.
TEST(Preferences, TheRepositoryAddressMustBeAWebFolder)
{
    TTempHome home;
    TErrors errors;
    TdlgPreferences dialog;
    const std::string base = "http://repository.example/plm/catalog/";
    struct TCase {
        const char* typed;
        const char* stored;  // null: refused, and the dialog stays open
    } cases[] = {
        {"http://team.example:8642/plm/catalog/", "http://team.example:8642/plm/catalog/"},
        {"  https://repository.example/  ", "https://repository.example/"},
        {"HTTP://Team.Example/plm/", "HTTP://Team.Example/plm/"},
        {"http://team.example:8642/plm/catalog", "http://team.example:8642/plm/catalog/"},  // its "/" added
        {" https://repository.example ", "https://repository.example/"},
        {"http://team.example/plm/catalog/search.php", nullptr},
        {"ftp://team.example/plm/", nullptr},
        {"team.example/plm/", nullptr},
        {"http:///plm/", nullptr},
        {"http://team.example/?page=/", nullptr},
        {"http://team.example/#/", nullptr},
        {"http://team example/plm/", nullptr},
        {"", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        Store("RepositoryURL", base.c_str());
        Store("MaxAttempts", "3");
        errors.texts.clear();
        bool stayedOpen = false;
        const bool accepted = ExecuteWith(dialog, [&](TdlgPreferences& d) {
            // The field must show the stored base address every time, so a refused entry from the
            // previous case does not carry over.
            EXPECT_EQ(d.findChild<QLineEdit*>("edRepositoryURL")->text().toStdString(), base);
            d.findChild<QLineEdit*>("edRepositoryURL")->setText(QString::fromLatin1(c.typed));
            d.findChild<QSpinBox*>("edMaxAttempts")->setValue(5);
            d.findChild<QPushButton*>("btOk")->click();
            // Visibility after OK shows whether OK closed the dialog. If it stayed open, Cancel
            // ends Execute so the test cannot hang.
            stayedOpen = d.isVisible();
            if (stayedOpen)
                d.findChild<QPushButton*>("btCancel")->click();
        });
        EXPECT_EQ(accepted, c.stored != nullptr);
        EXPECT_EQ(stayedOpen, c.stored == nullptr);
        EXPECT_EQ(GetString(Settings(), Setting::RepositoryURL), c.stored ? c.stored : base);
        // A refused address blocks the whole OK: the attempts change to 5 is not stored either.
        EXPECT_EQ(GetInteger(Settings(), Setting::MaxAttempts), c.stored ? 5 : 3);
        EXPECT_EQ(errors.texts.size(), c.stored ? 0 : 1);
        if (!c.stored && !errors.texts.isEmpty()) {
            EXPECT_TRUE(errors.texts.first().contains("http or https address ending in \"/\""))
                << errors.texts.first().toStdString();
        }
    }
}

TEST(Preferences, TheCaFileIsReadOnOkAndTrustedFromThen)
{
    TTempHome home;
    TErrors errors;
    TdlgPreferences dialog;
    const QString ca = THttpTestServer::TlsFile("ca.pem");
    struct TCase {
        QString typed;
        const char* refusal;  // null: taken
    } cases[] = {
        {"  " + ca + " ", nullptr},
        {"/nonexistent/ca.pem", "Cannot read the CA file /nonexistent/ca.pem: "},
        {THttpTestServer::TlsFile("server.key"), "holds no PEM certificate"},
        {"", nullptr},  // the system's store alone
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Both the stored setting and the trusted file are reset, so every case starts with no CA
        // file.
        Store("CAFile", "");
        TrustCaFile(QString());
        errors.texts.clear();
        bool stayedOpen = false;
        const bool accepted = ExecuteWith(dialog, [&](TdlgPreferences& d) {
            d.findChild<QLineEdit*>("edCAFile")->setText(c.typed);
            d.findChild<QPushButton*>("btOk")->click();
            stayedOpen = d.isVisible();
            if (stayedOpen)
                d.findChild<QPushButton*>("btCancel")->click();
        });
        EXPECT_EQ(accepted, c.refusal == nullptr);
        // A padded path is stored trimmed; a refused file leaves the setting empty. For example, "
        // <ca> " is stored as "<ca>".
        const QString stored = c.refusal ? QString() : c.typed.trimmed();
        EXPECT_EQ(QString::fromStdString(GetString(Settings(), Setting::CAFile)), stored);
        // TrustedCaFile must equal the stored value, so OK both stores the path and trusts the
        // file, and an empty entry trusts none.
        EXPECT_EQ(TrustedCaFile(), stored);
        ASSERT_EQ(errors.texts.size(), c.refusal ? 1 : 0);
        if (c.refusal)
            EXPECT_TRUE(errors.texts.first().contains(c.refusal)) << errors.texts.first().toStdString();
    }
    // shown again as stored
    Store("CAFile", ca.toUtf8().constData());
    // Only the field's contents matter here; the Execute result is ignored.
    ExecuteWith(dialog, [&](TdlgPreferences& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edCAFile")->text(), ca);
        d.findChild<QPushButton*>("btCancel")->click();
    });
    // Clearing the trust keeps later tests from inheriting the test CA.
    TrustCaFile(QString());
}

TEST(Preferences, LayoutFitsItsTexts)
{
    TTempHome home;
    TdlgPreferences dialog;
    // The dialog is shown so that layout runs and the child geometry is real.
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    EXPECT_GE(dialog.width(), 460);
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        SCOPED_TRACE(child->objectName().toStdString() + " " + child->metaObject()->className());
        // A visible child narrower than its minimum size hint would have its text cut off.
        EXPECT_GE(child->width(), child->minimumSizeHint().width());
        // mapTo gives the child's top-left corner in dialog coordinates, and the child's whole
        // rectangle must lie inside the dialog.
        EXPECT_TRUE(dialog.rect().contains(QRect(child->mapTo(&dialog, QPoint(0, 0)), child->size())));
    }
}

} // namespace
