#include "ui/dialogs/browser_engine.h"
#include "ui/main/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // the windows need no display; listing the tests runs without ctest's environment
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // the windows of the program include browsers, whose engine is set up first
    PrepareBrowserEngine();
    // the program's own application object, with its error report
    TFotoloomApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
