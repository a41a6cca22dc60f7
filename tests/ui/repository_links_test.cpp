// The repository browser's rules for project links, status texts and keys.

#include "ui/dialogs/repository_links.h"

#include <gtest/gtest.h>

#include <QKeySequence>

namespace {

TEST(RepositoryLinks, OnlyTheLowerCasePlmSchemeAtTheStartIsAProjectLink)
{
    const struct {
        const char* address;
        const char* project;
    } cases[] = {
        {"plm://x/y", "http://x/y"},
        {"plm://repository.example:8642/plm/catalog/project.php?UIN=PRJ-0A1",
         "http://repository.example:8642/plm/catalog/project.php?UIN=PRJ-0A1"},
        {"plm:x", "http:x"},
        {"plm:", "http:"},
        // an https repository's links are fetched over https
        {"plms://x/y", "https://x/y"},
        {"plms://repository.example/plm/catalog/project.php?UIN=PRJ-0A1",
         "https://repository.example/plm/catalog/project.php?UIN=PRJ-0A1"},
        {"plms:", "https:"},
        {"PLMS://x/y", ""},
        {"plmss://x/y", ""},
        {"https://x/plms://y", ""},
        {"PLM://x/y", ""},  // the scheme is compared as written
        {"Plm://x/y", ""},
        {" plm://x/y", ""},
        {"http://x/plm://y", ""},
        {"https://x/y", ""},
        {"", ""},
    };
    // Streaming the address after the check names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(ProjectLinkAddress(QString::fromLatin1(c.address)), QString::fromLatin1(c.project)) << c.address;
}

// The first argument is the new status text and the second is what is shown now. The result is
// what should be shown next. A plm or plms link always becomes "Download this project". An http
// address leaves the shown text unchanged, whether that is empty or "kept", even when a plm link
// sits inside its query. Any other text replaces what is shown, including https addresses, an
// empty text and an upper-case "PLM" address.
TEST(RepositoryLinks, StatusTextsOfHttpAddressesAreIgnoredAndProjectLinksExplained)
{
    const struct {
        const char* text;
        const char* shown;
        const char* after;
    } cases[] = {
        {"plm://x/project.php?UIN=PRJ-1", "", "Download this project"},
        {"http://x/other.html", "Download this project", "Download this project"},
        {"http://x/other.html", "", ""},
        {"http://x/go?to=plm://y", "kept", "kept"},  // an http address wins
        {"https://x/secure.html", "", "https://x/secure.html"},
        {"Done", "Download this project", "Done"},
        {"", "Download this project", ""},
        {"PLM://x/y", "", "PLM://x/y"},
        {"plms://x/project.php?UIN=PRJ-1", "", "Download this project"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepositoryStatusText(QString::fromLatin1(c.text), QString::fromLatin1(c.shown)),
                  QString::fromLatin1(c.after))
            << c.text << " over " << c.shown;
}

// Keys the browser takes for itself are expected to return true: refresh, Alt navigation, zoom,
// print, find, new window, full screen and the dedicated browser keys. Plain keys, editing and
// selection chords, word movement and Ctrl+Alt chords are expected to return false. The keypad
// Ctrl+Minus case expects the keypad modifier not to stop a match.
TEST(RepositoryLinks, BrowserShortcutsAreNotTypingOrEditing)
{
    const struct {
        QKeyCombination key;
        bool shortcut;
    } cases[] = {
        {Qt::Key_F5, true},
        {Qt::CTRL | Qt::Key_R, true},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_R, true},
        {Qt::ALT | Qt::Key_Left, true},
        {Qt::ALT | Qt::Key_Right, true},
        {Qt::ALT | Qt::Key_Home, true},
        {Qt::CTRL | Qt::Key_P, true},
        {Qt::CTRL | Qt::Key_F, true},
        {Qt::CTRL | Qt::Key_N, true},
        {Qt::CTRL | Qt::Key_Plus, true},
        {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus), true},
        {Qt::CTRL | Qt::Key_0, true},
        {Qt::Key_F11, true},
        {Qt::Key_Back, true},
        {Qt::Key_Refresh, true},
        {Qt::Key_HomePage, true},
        // typing, editing and moving about a page
        {Qt::Key_A, false},
        {Qt::SHIFT | Qt::Key_A, false},
        {Qt::Key_Backspace, false},
        {Qt::Key_Left, false},
        {Qt::Key_Home, false},
        {Qt::Key_Space, false},
        {Qt::Key_PageDown, false},
        {Qt::Key_Return, false},
        {Qt::Key_Tab, false},
        {Qt::Key_Escape, false},
        {Qt::CTRL | Qt::Key_C, false},
        {Qt::CTRL | Qt::Key_V, false},
        {Qt::CTRL | Qt::Key_X, false},
        {Qt::CTRL | Qt::Key_A, false},
        {Qt::CTRL | Qt::Key_Z, false},
        {Qt::CTRL | Qt::Key_Left, false},
        {Qt::CTRL | Qt::ALT | Qt::Key_R, false},  // AltGr on some keyboards
        {Qt::Key_0, false},
    };
    // QKeySequence turns the combination into a readable name for the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(IsBrowserShortcut(c.key), c.shortcut) << QKeySequence(c.key).toString().toStdString();
}

} // namespace
