// The test programs of forms start the platform as the applet does (toolkit high-DPI scaling
// off, application object, scaling of forms on) and end it after the tests.
#include "platform/application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    CreatePlatform(argc, argv);
    Application->SetScaled(true);
    const int Result = RUN_ALL_TESTS();
    DestroyPlatform();
    return Result;
}
