// The program as users get it, started as users start it, and watched from outside: its windows
// on the X server, the notifications that reach the notification server, the programs it runs and
// its exit status. Nothing of it is linked in here.

#include "notification_capture.h"
#include "test_support.h"
#include "x_client.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace testsupport;

namespace
{

// The 32 by 32 application icon as _NET_WM_ICON carries it: width, height, then the pixels as
// ARGB, row by row.
std::vector<uint32_t> MainIconProperty()
{
    const QImage Icon = QImage(QStringLiteral(MAIN_ICON)).convertToFormat(QImage::Format_ARGB32);
    std::vector<uint32_t> Values{static_cast<uint32_t>(Icon.width()),
                                 static_cast<uint32_t>(Icon.height())};
    for (int Y = 0; Y < Icon.height(); ++Y)
        for (int X = 0; X < Icon.width(); ++X)
            Values.push_back(Icon.pixel(X, Y));
    return Values;
}

std::vector<std::string> Summaries(const std::vector<NotifyCall>& Calls)
{
    std::vector<std::string> Texts;
    for (const NotifyCall& Call : Calls)
        Texts.push_back(Call.summary);
    return Texts;
}

// The program with a fake pidof first on its search path that finds no daemon and notes each
// call. The fake names the real shell behind /bin/sh as its interpreter, so that it runs the same
// when a test puts another program at /bin/sh.
class Program : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(X.Connected()) << "no X server: run under tests/support/run-under-xvfb.sh";
        ASSERT_FALSE(Capture.empty()) << "no notification server: run under the harness";
        std::filesystem::create_directory(Bin);
        WriteFile(Bin + "/pidof", "#!" + Shell + "\necho \"pidof $*\" >>'" + Calls + "'\n", 0755);
        Before = ReadNotifyCalls(Capture).size();
    }

    void Start(std::vector<std::string> Environment = {},
               std::function<void()> BeforeExec = nullptr)
    {
        Environment.push_back("PATH=" + Bin + ":" + std::getenv("PATH"));
        // A sanitized build wants its run-time first among the libraries; a test's preloaded
        // library comes before it.
        const char* Sanitizer = std::getenv("ASAN_OPTIONS");
        Environment.push_back(std::string("ASAN_OPTIONS=") +
                              (Sanitizer != nullptr ? Sanitizer : "") +
                              ":verify_asan_link_order=0");
        Applet = std::make_unique<ChildProcess>(std::vector<std::string>{TAVERLIN_PROGRAM},
                                                ChildProcess::Options{Environment, BeforeExec});
    }

    // The first window the program puts on the screen; none when it ends or shows none in time.
    xcb_window_t FirstWindow()
    {
        std::vector<xcb_window_t> Shown;
        WaitUntil(
            [&] {
                return !(Shown = X.ShownWindowsOf(Applet->Pid())).empty() || !Applet->Running();
            },
            20);
        return Shown.empty() ? xcb_window_t(XCB_WINDOW_NONE) : Shown.front();
    }

    // The notifications received since the test began.
    std::vector<NotifyCall> Notifications()
    {
        const std::vector<NotifyCall> All = ReadNotifyCalls(Capture);
        return std::vector<NotifyCall>(All.begin() + static_cast<std::ptrdiff_t>(Before),
                                       All.end());
    }

    const std::string Shell = std::filesystem::canonical("/bin/sh");
    XClient X;
    const std::string Capture = NotificationCapturePath();
    std::size_t Before = 0;
    TempDir Dir{"taverlin-program"};
    const std::string Bin = Dir / "bin";
    const std::string Calls = Dir / "calls";
    std::unique_ptr<ChildProcess> Applet;
};

// ---- a probe that cannot run -----------------------------------------------------------------

struct FailedProbeCase {
    const char* Name;
    bool NeedsPrivateRoot;
    // Run in the program's process before it starts; Scratch is a folder for it.
    std::function<void(const std::string& Scratch)> Prepare;
};

void PrintTo(const FailedProbeCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class FailedProbe : public Program, public testing::WithParamInterface<FailedProbeCase>
{
};

// The probe raises before anything of the applet shows: the application object, initialised by
// then, reports it in its error dialog, which carries the application icon; ending the program
// there ends it with 0, and nothing was sent or shown.
TEST_P(FailedProbe, ShowsTheErrorDialogWithTheApplicationIconAndEndsWithZero)
{
    if (GetParam().NeedsPrivateRoot && !CanUseRootWithBin())
        GTEST_SKIP() << "no mount namespace can be made here";
    const std::string Scratch = Dir / "scratch";
    std::filesystem::create_directory(Scratch);
    Start({}, [&] { GetParam().Prepare(Scratch); });

    const xcb_window_t Dialog = FirstWindow();
    ASSERT_NE(Dialog, xcb_window_t(XCB_WINDOW_NONE))
        << "no error dialog came up; the program " << Applet->Describe();
    EXPECT_EQ(X.Property(Dialog, "_NET_WM_NAME"), "taverlin");
    EXPECT_EQ(X.Cardinals(Dialog, "_NET_WM_ICON"), MainIconProperty())
        << "the dialog does not show the application icon";
    EXPECT_EQ(X.ShownWindowsOf(Applet->Pid()).size(), 1u) << "the dialog is the only window";
    EXPECT_EQ(Summaries(Notifications()), std::vector<std::string>{})
        << "a notification went out before the error dialog";
    EXPECT_EQ(ReadLines(Calls), std::vector<std::string>{}) << "pidof ran";

    ASSERT_TRUE(TypeKeys(Dialog, "alt+e")) << "End Program";
    ASSERT_TRUE(Applet->WaitForEnd(10)) << "End Program did not end it";
    EXPECT_EQ(Applet->ExitCode(), 0) << Applet->Describe();
    EXPECT_EQ(Summaries(Notifications()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedProbe,
                         testing::Values(FailedProbeCase{"NoShellAtBinSh", true,
                                                         [](const std::string& Scratch) {
                                                             UseRootWithBin(Scratch, {});
                                                         }},
                                         FailedProbeCase{
                                             "NoNewProcess", false,
                                             [](const std::string&) { ForbidNewProcesses(); }}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the probe's shell -----------------------------------------------------------------------

// The probe asks the shell at /bin/sh, and no other: a shell there that answers for a daemon
// makes the applet start in the running state, while pidof on the search path finds none.
TEST_F(Program, TheProbeRunsTheShellAtBinSh)
{
    if (!CanUseRootWithBin())
        GTEST_SKIP() << "no mount namespace can be made here";
    if (Shell.rfind("/bin/", 0) == 0)
        GTEST_SKIP() << "the shell lives in /bin itself here";
    const std::string Scratch = Dir / "scratch";
    std::filesystem::create_directory(Scratch);
    const std::string FakeShell = "#!" + Shell + "\necho \"sh $*\" >>'" + Calls + "'\necho 4242\n";
    Start({}, [&] { UseRootWithBin(Scratch, {{"sh", FakeShell}}); });

    ASSERT_TRUE(WaitUntil([&] { return !Notifications().empty() || !Applet->Running(); }, 20))
        << "no notification came";
    EXPECT_EQ(Summaries(Notifications()), std::vector<std::string>{"Game Mode Daemon Running"});
    EXPECT_EQ(ReadLines(Calls), std::vector<std::string>{"sh -c pidof gamemoded"});
    EXPECT_TRUE(Applet->Running()) << Applet->Describe();
}

// ---- a form description missing from the program ---------------------------------------------

struct MissingAboutCase {
    const char* Name;
    bool EndProgram; // or go on
    int ExitCode;
};

void PrintTo(const MissingAboutCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class MissingAboutDescription : public Program, public testing::WithParamInterface<MissingAboutCase>
{
};

// Start-up needs each form's description: without the About form's, creating it fails after
// the main form has been created, so the start notification is out when the error dialog comes
// up; start-up stops there, and the process ends with 0 from End Program and with 217 from Go On.
TEST_P(MissingAboutDescription, StopsStartUpAfterTheMainFormWithTheErrorDialog)
{
    Start({"LD_PRELOAD=" WITHOUT_RESOURCE, "TAVERLIN_TEST_WITHOUT_RESOURCE=:/forms/TFORMABOUT"});

    const xcb_window_t Dialog = FirstWindow();
    ASSERT_NE(Dialog, xcb_window_t(XCB_WINDOW_NONE))
        << "no error dialog came up; the program " << Applet->Describe();
    EXPECT_EQ(Summaries(Notifications()), std::vector<std::string>{"Game Mode Daemon Not Running"})
        << "the main form was not created before the About form";
    EXPECT_EQ(ReadLines(Calls), std::vector<std::string>{"pidof gamemoded"});
    EXPECT_EQ(X.Cardinals(Dialog, "_NET_WM_ICON"), MainIconProperty());

    if (GetParam().EndProgram)
        ASSERT_TRUE(TypeKeys(Dialog, "alt+e"));
    else
        X.RequestClose(Dialog); // the dialog's escape button is Go On
    ASSERT_TRUE(Applet->WaitForEnd(10)) << "start-up went on";
    EXPECT_EQ(Applet->ExitCode(), GetParam().ExitCode) << Applet->Describe();
    EXPECT_EQ(Notifications().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, MissingAboutDescription,
                         testing::Values(MissingAboutCase{"EndProgram", true, 0},
                                         MissingAboutCase{"GoOn", false, 217}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
