// The notifier and the status notifications, in this process, against a notification server on a
// private bus: the tests read what the server received (tests/support/with-notification-server.sh).
//
// Suites that need the server run under the harness. The suite WithoutServer runs on a bus without
// a notification server and with no session bus at all.

#include <libnotify/notify.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "main/notifier.h"
#include "main/status_notifications.h"
#include "notification_capture.h"
#include "platform/program.h"

// Only Create makes a notifier, and only ShowTheMessage or Free ends one.
static_assert(!std::is_default_constructible_v<TNotifier>);
static_assert(!std::is_destructible_v<TNotifier>);
static_assert(!std::is_copy_constructible_v<TNotifier>);

namespace
{

// The application name the server must receive: what the test's launcher handed over as argv[0].
std::string ExpectedAppName;
// The argument vector main was given, to hand back to the program after a test changed it.
int ProgramArgc = 0;
char** ProgramArgv = nullptr;

// What the server receives from the moment the fixture is set up.
class ServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Capture = NotificationCapturePath();
        ASSERT_FALSE(Capture.empty()) << "run under tests/support/with-notification-server.sh";
        Seen = ReadServerCalls(Capture).size();
    }

    std::vector<ServerCall> NewCalls() const
    {
        std::vector<ServerCall> All = ReadServerCalls(Capture);
        return std::vector<ServerCall>(All.begin() + static_cast<std::ptrdiff_t>(Seen), All.end());
    }

    std::vector<NotifyCall> NewNotifyCalls() const { return NotifyCallsAmong(NewCalls()); }

    std::size_t NewCallsOf(const std::string& Method) const
    {
        std::size_t Count = 0;
        for (const ServerCall& Call : NewCalls())
            if (Call.method == Method)
                ++Count;
        return Count;
    }

    std::string Capture;
    std::size_t Seen = 0;
};

// The hints that libnotify adds of its own accord; the notifier sets none.
void ExpectOnlyLibnotifyHints(const NotifyCall& Call)
{
    for (const auto& Hint : Call.hints)
        EXPECT_EQ(Hint.first, "sender-pid") << "hint set on the notification: " << Hint.first;
}

struct StatusCase {
    const char* Name;
    void (*Popup)();
    const char* Summary;
};

void PrintTo(const StatusCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class StatusNotification : public ServerTest, public testing::WithParamInterface<StatusCase>
{
};

TEST_P(StatusNotification, ArrivesAsOneNotifyCallWithTheFixedValues)
{
    GetParam().Popup();

    std::vector<NotifyCall> Calls = NewNotifyCalls();
    ASSERT_EQ(Calls.size(), 1u);
    const NotifyCall& Call = Calls[0];
    EXPECT_EQ(Call.app_name, ExpectedAppName);
    EXPECT_EQ(Call.summary, GetParam().Summary);
    EXPECT_EQ(Call.body, "");
    EXPECT_EQ(Call.icon, "info");
    EXPECT_EQ(Call.expire_timeout, 3000);
    EXPECT_EQ(Call.replaces_id, 0u);
    EXPECT_TRUE(Call.actions.empty());
    ExpectOnlyLibnotifyHints(Call);
    EXPECT_EQ(NewCallsOf("CloseNotification"), 0u);
    EXPECT_FALSE(notify_is_initted()) << "libnotify is left initialised";
}

TEST_P(StatusNotification, TwoInARowAreTwoSeparateNotifications)
{
    GetParam().Popup();
    GetParam().Popup();

    std::vector<NotifyCall> Calls = NewNotifyCalls();
    ASSERT_EQ(Calls.size(), 2u);
    for (const NotifyCall& Call : Calls) {
        EXPECT_EQ(Call.app_name, ExpectedAppName);
        EXPECT_EQ(Call.summary, GetParam().Summary);
        EXPECT_EQ(Call.replaces_id, 0u) << "the second notification replaces the first";
    }
    EXPECT_EQ(NewCallsOf("CloseNotification"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , StatusNotification,
    testing::Values(StatusCase{"On", PopupGameModedDaemonOn, "Game Mode Daemon Running"},
                    StatusCase{"Off", PopupGameModedDaemonOff, "Game Mode Daemon Not Running"}),
    [](const testing::TestParamInfo<StatusCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ServerTest, OnAndOffAlternatingCarryTheSameAppName)
{
    PopupGameModedDaemonOn();
    PopupGameModedDaemonOff();
    PopupGameModedDaemonOn();

    std::vector<NotifyCall> Calls = NewNotifyCalls();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[0].summary, "Game Mode Daemon Running");
    EXPECT_EQ(Calls[1].summary, "Game Mode Daemon Not Running");
    EXPECT_EQ(Calls[2].summary, "Game Mode Daemon Running");
    for (const NotifyCall& Call : Calls)
        EXPECT_EQ(Call.app_name, ExpectedAppName);
}

struct MessageCase {
    const char* Name;
    std::string Title;
    std::string Message;
    std::string IconIndex;
    std::int32_t ShowTime;
};

void PrintTo(const MessageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class ShowTheMessage : public ServerTest, public testing::WithParamInterface<MessageCase>
{
};

TEST_P(ShowTheMessage, ReachesTheServerUnchanged)
{
    const MessageCase& Case = GetParam();
    TNotifier::Create()->ShowTheMessage(Case.Title, Case.Message, Case.IconIndex, Case.ShowTime);

    std::vector<NotifyCall> Calls = NewNotifyCalls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].app_name, ExpectedAppName);
    EXPECT_EQ(Calls[0].summary, Case.Title);
    EXPECT_EQ(Calls[0].body, Case.Message);
    EXPECT_EQ(Calls[0].icon, Case.IconIndex);
    EXPECT_EQ(Calls[0].expire_timeout, Case.ShowTime);
    EXPECT_EQ(Calls[0].replaces_id, 0u);
    EXPECT_TRUE(Calls[0].actions.empty());
    ExpectOnlyLibnotifyHints(Calls[0]);
    EXPECT_FALSE(notify_is_initted());
}

INSTANTIATE_TEST_SUITE_P(
    , ShowTheMessage,
    testing::Values(MessageCase{"ShowTimeZero", "Zero", "", "info", 0},
                    MessageCase{"ShowTimeMinusOne", "Minus one", "", "info", -1},
                    MessageCase{"ShowTimeMostNegative", "Most negative", "", "info",
                                std::numeric_limits<std::int32_t>::min()},
                    MessageCase{"ShowTimeLargest", "Largest", "", "info",
                                std::numeric_limits<std::int32_t>::max()},
                    MessageCase{"AllTextsEmpty", "", "", "", 3000},
                    MessageCase{"NonAsciiUtf8", "Spielmodus l\xc3\xa4uft \xe2\x9c\x93",
                                "\xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x8e\xae", "dialog-information",
                                3000},
                    MessageCase{"MarkupAndControlCharacters", "<b>bold</b> & \"quoted\"",
                                "line one\nline\ttwo\\", "/usr/share/icons/x y.png", 3000}),
    [](const testing::TestParamInfo<MessageCase>& Info) { return std::string(Info.param.Name); });

// A kernel may hand a program an empty argument vector (older Linux does, newer ones give it an
// empty argv[0], which the process tests cover); the program then goes by its own name.
TEST_F(ServerTest, NoArgumentVectorGoesByTheProgramName)
{
    InitProgram(0, nullptr);
    PopupGameModedDaemonOn();
    InitProgram(ProgramArgc, ProgramArgv);

    std::vector<NotifyCall> Calls = NewNotifyCalls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].app_name, "taverlin");
}

TEST_F(ServerTest, NotifierFreedWithoutShowingLeavesLibnotifyUntouched)
{
    TNotifier::Create()->Free();

    EXPECT_FALSE(notify_is_initted());
    EXPECT_TRUE(NewCalls().empty()) << "the server was called: " << NewCalls().front().method;
}

// Redirects this process's standard output and error into a file while alive.
class OutputCatcher
{
public:
    OutputCatcher() : File(std::tmpfile())
    {
        std::fflush(stdout);
        std::fflush(stderr);
        SavedOut = dup(STDOUT_FILENO);
        SavedErr = dup(STDERR_FILENO);
        dup2(fileno(File), STDOUT_FILENO);
        dup2(fileno(File), STDERR_FILENO);
    }
    ~OutputCatcher() { Restore(); }
    OutputCatcher(const OutputCatcher&) = delete;
    OutputCatcher& operator=(const OutputCatcher&) = delete;

    // Ends the redirection and returns what was written meanwhile.
    std::string Text()
    {
        Restore();
        std::string Out;
        std::rewind(File);
        for (int C = std::fgetc(File); C != EOF; C = std::fgetc(File))
            Out += static_cast<char>(C);
        return Out;
    }

private:
    void Restore()
    {
        if (SavedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(SavedOut, STDOUT_FILENO);
        dup2(SavedErr, STDERR_FILENO);
        close(SavedOut);
        close(SavedErr);
        SavedOut = SavedErr = -1;
    }

    std::FILE* File;
    int SavedOut = -1;
    int SavedErr = -1;
};

struct UnavailableCase {
    const char* Name;
    std::function<void()> Call;
};

void PrintTo(const UnavailableCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class WithoutServer : public testing::TestWithParam<UnavailableCase>
{
protected:
    // Makes sure that no notification server is in reach: either a harness without one, or no
    // session bus and no display to start one from.
    void SetUp() override
    {
        Capture = NotificationCapturePath();
        if (Capture.empty()) {
            ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
                        std::getenv("DISPLAY") == nullptr)
                << "run with no session bus or under with-notification-server.sh --no-server";
        }
    }

    std::string Capture;
};

// Runs where no notification server can be reached: on a bus without one, or with no session
// bus at all. Each call must come back at once, quietly and without raising.
TEST_P(WithoutServer, CallReturnsPromptlyAndQuietly)
{
    OutputCatcher Output;
    auto Start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(GetParam().Call());
    auto Elapsed = std::chrono::steady_clock::now() - Start;
    std::string Printed = Output.Text();

    EXPECT_LT(Elapsed, std::chrono::seconds(5)) << "the call hung";
    EXPECT_EQ(Printed, "");
    EXPECT_FALSE(notify_is_initted());
    if (!Capture.empty()) {
        EXPECT_TRUE(ReadServerCalls(Capture).empty()) << "a notification server answered";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , WithoutServer,
    testing::Values(UnavailableCase{"PopupGameModedDaemonOn", PopupGameModedDaemonOn},
                    UnavailableCase{"PopupGameModedDaemonOff", PopupGameModedDaemonOff},
                    UnavailableCase{
                        "ShowTheMessage",
                        [] { TNotifier::Create()->ShowTheMessage("Title", "Body", "info", 0); }},
                    UnavailableCase{"TwoInARow",
                                    [] {
                                        PopupGameModedDaemonOn();
                                        PopupGameModedDaemonOff();
                                    }}),
    [](const testing::TestParamInfo<UnavailableCase>& Info) {
        return std::string(Info.param.Name);
    });

} // namespace

int main(int argc, char** argv)
{
    // Kept before GoogleTest sees the arguments; the launcher may also say what it handed over.
    const char* Expected = std::getenv("EXPECTED_APP_NAME");
    ExpectedAppName = Expected != nullptr ? Expected : (argc > 0 ? argv[0] : "");
    ProgramArgc = argc;
    ProgramArgv = argv;
    InitProgram(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    int Status = RUN_ALL_TESTS();
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "notifier_test: the filter selected no test\n");
        return 1;
    }
    return Status;
}
