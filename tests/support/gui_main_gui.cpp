// main() for widget and browser tests: one QApplication for the whole test binary.
#include "support/framed_display.h"
#include "support/offline_appdir.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Tests of window places run on a display of their own, with a framing window manager.
    if (std::getenv("VH_FRAMED_DISPLAY") && !testing::GTEST_FLAG(list_tests) &&
        !testsupport::useFramedDisplay())
        return 1;
    // Tests that click with the real pointer run on a display of their own.
    if (std::getenv("VH_OWN_DISPLAY") && !std::getenv("VH_FRAMED_DISPLAY") &&
        !testing::GTEST_FLAG(list_tests) && !testsupport::useOwnDisplay())
        return 1;
    // Listing the tests (ctest's discovery) and runs without a display need no real screen.
    if (!std::getenv("QT_QPA_PLATFORM") &&
        (!std::getenv("DISPLAY") || testing::GTEST_FLAG(list_tests)))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Browsers that tests start, and those of the programs they start, reach only loopback.
    if (!std::getenv("VIDHARBOR_BROWSER_ARGS"))
        setenv("VIDHARBOR_BROWSER_ARGS", testsupport::offlineBrowserArgs().c_str(), 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
