/*
 * Checks DisableSandboxWhenRoot against a table of starting QTWEBENGINE_CHROMIUM_FLAGS values,
 * each run as root or not. For each case it checks the variable after the call, the return value,
 * and the single stderr line written only when the flag is added. The variable's starting value is
 * saved first and put back at the end.
 */
#include "ui/dialogs/browser_engine.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

TEST(BrowserEngine, TheSandboxIsTurnedOffOnlyForRootAndOnlyOnce)
{
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    struct TCase {
        const char* flags;  // nullptr: not set
        bool asRoot;
        bool added;
        const char* after;
    } cases[] = {
        {nullptr, false, false, ""},
        {nullptr, true, true, "--no-sandbox"},
        {"--disable-gpu", true, true, "--disable-gpu --no-sandbox"},
        {"--disable-gpu --no-sandbox", true, false, "--disable-gpu --no-sandbox"},
        {"--disable-gpu", false, false, "--disable-gpu"},
    };
    for (const TCase& c : cases) {
        // Names the case, for example "--disable-gpu root", in any failure.
        SCOPED_TRACE(std::string(c.flags ? c.flags : "(unset)") + (c.asRoot ? " root" : " user"));
        if (c.flags)
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.flags);
        else
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        testing::internal::CaptureStderr();
        // For example, "--disable-gpu" as root returns true and leaves "--disable-gpu
        // --no-sandbox". When the flag is already there, it returns false and leaves the value
        // unchanged.
        EXPECT_EQ(DisableSandboxWhenRoot(c.asRoot), c.added);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray(c.after));
        if (c.added) {
            // Exactly one line, and it mentions root.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find("root"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
    // Puts back the value read before the loop.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
}

} // namespace
