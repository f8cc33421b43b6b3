// The applet's tests start the platform as the program does (flags, Initialize), with the fake
// programs first on the search path, and run beside the mock notification server of
// tests/support/with-notification-server.sh. Tests that end the process run in a child process
// of their own (death tests), which starts afresh from here.
#include "applet_test_support.h"
#include "platform/application.h"
#include "platform/forms.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdio>

namespace
{

// The offscreen platform has no system tray and lacks a few window functions; the toolkit says
// so when a tray icon is made and when a menu or dialog is shown. Those notices are the test
// platform's, not the applet's, and are dropped, so that tests can require silence.
void DropOffscreenNotices(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    if (Message.contains(QLatin1String("systemTrayWindowChanged")) ||
        Message.startsWith(QLatin1String("This plugin does not support")))
        return;
    const QByteArray Text = qFormatLogMessage(Type, Context, Message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", Text.constData());
}

} // namespace

// In a sanitized build the leak checker lists the suppressions it used on standard error at
// exit, where the tests that end the process require silence. (Unused in other builds.)
extern "C" __attribute__((used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    FakePrograms::Install();
    qInstallMessageHandler(DropOffscreenNotices);
    CreatePlatform(argc, argv);
    RequireDerivedFormResource = true;
    Application->SetScaled(true);
    Application->Initialize();
    const int Result = RUN_ALL_TESTS();
    DestroyPlatform();
    FakePrograms::Uninstall();
    return Result;
}
