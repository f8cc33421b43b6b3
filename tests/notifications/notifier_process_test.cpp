// The status notifications of a whole process started with an unusual argument vector, read at a
// notification server on a private bus (tests/support/with-notification-server.sh).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "notification_capture.h"

namespace
{

struct ChildResult {
    bool TimedOut = false;
    bool Exited = false; // ended by exit, not by a signal
    int ExitCode = -1;   // when Exited
    int Signal = 0;      // when not Exited
    std::string Output;  // standard output and error together
};

// Runs Argv (Argv[0] is the program's path) in its own process group, with a hang guard: past
// Limit the whole group is killed.
ChildResult Run(const std::vector<std::string>& Argv, std::chrono::seconds Limit)
{
    ChildResult Result;
    int Pipe[2];
    if (pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t Pid = fork();
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    if (Pid == 0) {
        setpgid(0, 0);
        dup2(Pipe[1], STDOUT_FILENO);
        dup2(Pipe[1], STDERR_FILENO);
        close(Pipe[0]);
        close(Pipe[1]);
        std::vector<char*> Args;
        for (const std::string& Arg : Argv)
            Args.push_back(const_cast<char*>(Arg.c_str()));
        Args.push_back(nullptr);
        execv(Args[0], Args.data());
        _exit(127);
    }
    setpgid(Pid, Pid);
    close(Pipe[1]);

    auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (true) {
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) {
            Result.TimedOut = true;
            kill(-Pid, SIGKILL);
            break;
        }
        pollfd Poll{Pipe[0], POLLIN, 0};
        int Ready = poll(&Poll, 1, static_cast<int>(Left.count()));
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0)
            continue;
        char Buffer[4096];
        ssize_t Got = read(Pipe[0], Buffer, sizeof Buffer);
        if (Got <= 0)
            break; // every writer has closed: the child and whatever it started are done
        Result.Output.append(Buffer, static_cast<std::size_t>(Got));
    }
    close(Pipe[0]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Result.Exited = WIFEXITED(Status);
    Result.ExitCode = Result.Exited ? WEXITSTATUS(Status) : -1;
    Result.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
    return Result;
}

// A fresh capture file in the test's temporary folder.
std::string CapturePath(const std::string& Name)
{
    return testing::TempDir() + "notifier_process_test." + Name + "." + std::to_string(getpid()) +
           ".tsv";
}

// Runs the probe through run-with-argv0 with the given launcher options, under the harness.
ChildResult RunProbeUnderServer(const std::string& Capture,
                                const std::vector<std::string>& LauncherOptions)
{
    std::vector<std::string> Argv{NOTIFICATION_HARNESS, Capture, "--", RUN_WITH_ARGV0};
    Argv.insert(Argv.end(), LauncherOptions.begin(), LauncherOptions.end());
    Argv.push_back(NOTIFY_PROBE);
    return Run(Argv, std::chrono::seconds(30));
}

std::string Describe(const ChildResult& Result)
{
    std::string Text = Result.TimedOut ? "hung and was killed"
                       : Result.Exited ? "exited with status " + std::to_string(Result.ExitCode)
                                       : "was killed by signal " + std::to_string(Result.Signal);
    return Text + "; its output:\n" + Result.Output;
}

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
    std::string Capture = CapturePath(GetParam().Name);
    ChildResult Result = RunProbeUnderServer(Capture, GetParam().LauncherOptions);

    ASSERT_TRUE(Result.Exited && Result.ExitCode == 0) << Describe(Result);
    EXPECT_EQ(Result.Output, "");
    std::vector<NotifyCall> Calls = ReadNotifyCalls(Capture);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].summary, "Game Mode Daemon Running");
    EXPECT_EQ(Calls[1].summary, "Game Mode Daemon Not Running");
    for (const NotifyCall& Call : Calls)
        EXPECT_EQ(Call.app_name, "taverlin");
    std::remove(Capture.c_str());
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
    std::string Capture = CapturePath("NonUtf8");
    ChildResult Result = RunProbeUnderServer(Capture, {"--argv0-hex", Hex(Name)});

    ASSERT_TRUE(Result.Exited && Result.ExitCode == 0) << Describe(Result);
    std::vector<NotifyCall> Calls = ReadNotifyCalls(Capture);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].summary, "Game Mode Daemon Running");
    EXPECT_EQ(Calls[1].summary, "Game Mode Daemon Not Running");
    EXPECT_EQ(Calls[0].app_name, Calls[1].app_name);
    RecordProperty("received_app_name", Calls[0].app_name);
    std::cout << "The server received the app name \"" << Calls[0].app_name << "\"; the process "
              << "printed:\n"
              << Result.Output;
    std::remove(Capture.c_str());
}

} // namespace
