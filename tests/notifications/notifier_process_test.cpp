// The status notifications of a whole process started with an unusual argument vector, read at a
// notification server on a private bus (tests/support/with-notification-server.sh).

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "notification_capture.h"
#include "test_support.h"

namespace
{

// The probe, run through run-with-argv0 with the given launcher options under the harness, and
// ended (killed past a hang guard).
struct ProbeRun {
    ProbeRun(const std::string& Capture, const std::vector<std::string>& LauncherOptions)
        : Child(Argv(Capture, LauncherOptions))
    {
        if (!Child.WaitForEnd(30))
            Child.Kill();
    }
    static std::vector<std::string> Argv(const std::string& Capture,
                                         const std::vector<std::string>& LauncherOptions)
    {
        std::vector<std::string> Argv{NOTIFICATION_HARNESS, Capture, "--", RUN_WITH_ARGV0};
        Argv.insert(Argv.end(), LauncherOptions.begin(), LauncherOptions.end());
        Argv.push_back(NOTIFY_PROBE);
        return Argv;
    }
    testsupport::ChildProcess Child;
};

std::string Hex(const std::string& Bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char C : Bytes) {
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

struct MissingNameCase {
    const char* Name;
    std::vector<std::string> LauncherOptions;
};

void PrintTo(const MissingNameCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class MissingInvocationName : public testing::TestWithParam<MissingNameCase>
{
};

// libnotify refuses an empty application name and then aborts at the show; the program goes by
// its own name instead.
TEST_P(MissingInvocationName, NotificationsGoOutUnderTheProgramName)
{
    testsupport::TempDir Dir;
    const std::string Capture = Dir / "capture.tsv";
    ProbeRun Run(Capture, GetParam().LauncherOptions);

    ASSERT_EQ(Run.Child.ExitCode(), 0) << Run.Child.Describe();
    EXPECT_EQ(Run.Child.Output(), "");
    std::vector<NotifyCall> Calls = ReadNotifyCalls(Capture);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].summary, "Game Mode Daemon Running");
    EXPECT_EQ(Calls[1].summary, "Game Mode Daemon Not Running");
    for (const NotifyCall& Call : Calls)
        EXPECT_EQ(Call.app_name, "taverlin");
}

// Unnamed instances: CTest then names each case by what PrintTo prints.
INSTANTIATE_TEST_SUITE_P(, MissingInvocationName,
                         testing::Values(MissingNameCase{"EmptyArgumentVector", {"--no-arguments"}},
                                         MissingNameCase{"EmptyArgv0", {"--argv0", ""}}));

// An argv[0] that is not UTF-8 (a file name from a system with another encoding) cannot travel
// over D-Bus as it stands. The process must survive; what arrives is recorded in the test log.
TEST(NonUtf8InvocationName, ProcessSurvivesAndBothNotificationsArrive)
{
    const std::string Name = "/opt/spiele/taverlin-\xe4\xf6\xfc";
    testsupport::TempDir Dir;
    const std::string Capture = Dir / "capture.tsv";
    ProbeRun Run(Capture, {"--argv0-hex", Hex(Name)});

    ASSERT_EQ(Run.Child.ExitCode(), 0) << Run.Child.Describe();
    std::vector<NotifyCall> Calls = ReadNotifyCalls(Capture);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].summary, "Game Mode Daemon Running");
    EXPECT_EQ(Calls[1].summary, "Game Mode Daemon Not Running");
    EXPECT_EQ(Calls[0].app_name, Calls[1].app_name);
    RecordProperty("received_app_name", Calls[0].app_name);
    std::cout << "The server received the app name \"" << Calls[0].app_name << "\"; the process "
              << "printed:\n"
              << Run.Child.Output();
}

} // namespace
