// Starting and stopping the daemon through the real /bin/sh, with fake gamemoded and pkill first
// on the search path that record each call.

#include "main/daemon_control.h"
#include "platform/shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <sys/wait.h>

using namespace testsupport;

namespace
{

// The search path is a private folder alone: no real gamemoded or pkill can be reached, so no
// process outside the test is ever started or signalled.
class StartStop : public testing::Test
{
protected:
    void SetUp() override { std::filesystem::create_directory(Bin); }
    // The kill is not followed by a wait, because these processes are not children of the test.
    void TearDown() override
    {
        for (pid_t Pid : Started)
            ::kill(Pid, SIGKILL);
    }

    // $# is the number of arguments and $* their text, so a bare call records "gamemoded 0:". The
    // count tells one argument with a blank from two. echo is built into the shell, which matters
    // because the search path holds nothing but the fakes.
    void FakeGamemoded() { WriteScript(Bin + "/gamemoded", "echo \"gamemoded $#:$*\" >>" + Log); }
    void FakePkill() { WriteScript(Bin + "/pkill", "echo \"pkill $#:$*\" >>" + Log); }

    // The order of these members matters: Bin and Log are built from Dir, and Path from Bin.
    // Destruction runs backwards, so PATH is restored before the folder is removed.
    TempDir Dir;
    const std::string Bin = Dir / "bin";
    const std::string Log = Dir / "calls";
    ScopedEnv Path{"PATH", Bin};
    std::vector<pid_t> Started;
};

struct StateCase {
    const char* Name;
    bool Before;
    std::string Actions; // '+' GameModeOn, '-' GameModeOff
    bool HaveGamemoded;
    bool HavePkill;
    bool After;
    std::vector<std::string> Calls;
};

std::ostream& operator<<(std::ostream& Out, const StateCase& Case)
{
    return Out << Case.Name;
}

// StartStop already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class StartStopStates : public StartStop, public testing::WithParamInterface<StateCase>
{
};

TEST_P(StartStopStates, ActOnlyFromTheOppositeBeliefAndTrustWhatTheyDid)
{
    const StateCase& Case = GetParam();
    if (Case.HaveGamemoded)
        FakeGamemoded();
    if (Case.HavePkill)
        FakePkill();
    // A started fake records in the background, after its shell has returned.
    DescendantsWatch Fakes;
    // The flag is global and keeps its value from one test to the next, so each case sets it
    // first.
    DaemonStatus = Case.Before;
    // For "++" from false, the first action runs gamemoded and sets the flag; the second finds it
    // set and runs nothing, leaving one recorded line.
    for (char Action : Case.Actions) {
        if (Action == '+')
            GameModeOn();
        else
            GameModeOff();
        // The flag follows each action at once, before anything is known of the command.
        EXPECT_EQ(Action == '+', DaemonStatus) << "after " << Action;
    }
    EXPECT_EQ(Case.After, DaemonStatus);
    ASSERT_TRUE(Fakes.WaitUntilAllEnded()) << "a fake is still running";
    // If no fake ran there is no log file, and ReadLines gives an empty vector, which equals an
    // empty Calls.
    auto Recorded = ReadLines(Log);
    auto Expected = Case.Calls;
    std::sort(Recorded.begin(), Recorded.end()); // the background ones in any order
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Expected, Recorded);
}

const std::string Start = "gamemoded 0:";
const std::string Stop = "pkill 1:gamemoded";

// In the two cases that lack a fake, the shell finds no command and nothing is recorded, yet the
// flag still changes: it holds what was last asked for, not what came of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartStopStates,
    testing::Values(
        StateCase{"StartFromStopped", false, "+", true, true, true, {Start}},
        StateCase{"StartFromRunningRunsNothing", true, "+", true, true, true, {}},
        StateCase{"StopFromRunning", true, "-", true, true, false, {Stop}},
        StateCase{"StopFromStoppedRunsNothing", false, "-", true, true, false, {}},
        StateCase{"StartThenStop", false, "+-", true, true, false, {Start, Stop}},
        StateCase{"TwoStartsRunOne", false, "++", true, true, true, {Start}},
        StateCase{"TwoStopsRunOne", true, "--", true, true, false, {Stop}},
        StateCase{
            "StartStopStartStop", false, "+-+-", true, true, false, {Start, Stop, Start, Stop}},
        StateCase{"StartWithoutGamemodedStillSetsTheFlag", false, "+", false, true, true, {}},
        StateCase{"StopWithoutPkillStillClearsTheFlag", true, "-", true, false, false, {}}),
    [](const testing::TestParamInfo<StateCase>& Info) { return std::string(Info.param.Name); });

pid_t ParentOf(pid_t Pid)
{
    // The fourth field of /proc/PID/stat; the second, the name in parentheses, may hold blanks.
    const std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
    // The last parenthesis is taken because the name may contain one too: "12 (a) b) S 1" leaves "
    // S 1", so State is S and Parent is 1.
    const auto Close = Stat.rfind(')');
    // A process that is already gone gives an empty string here, and so -1.
    if (Close == std::string::npos)
        return -1;
    std::istringstream Rest(Stat.substr(Close + 1));
    std::string State;
    pid_t Parent = -1;
    Rest >> State >> Parent;
    return Parent;
}

TEST_F(StartStop, StartReturnsWhileTheStartedDaemonKeepsRunning)
{
    const std::string PidFile = Dir / "daemon.pid";
    // The process id is written to a second file and then renamed, so PidFile never appears empty
    // or half written to the stoi below. exec keeps the process id, so the recorded one belongs to
    // the long sleep. mv and sleep need full paths because PATH holds only Bin.
    WriteScript(Bin + "/gamemoded", "echo $$ >" + PidFile + ".new; /bin/mv " + PidFile + ".new " +
                                        PidFile +
                                        "; exec /bin/sleep 60 </dev/null >/dev/null 2>&1");
    const auto Begin = std::chrono::steady_clock::now();
    GameModeOn();
    // The fake sleeps for 60 seconds, so a GameModeOn that waited for its end would overrun the
    // 30.
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::seconds(30)) << "not hung";
    EXPECT_TRUE(DaemonStatus);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(PidFile); }));
    const pid_t Daemon = std::stoi(ReadFile(PidFile));
    // Handed to TearDown before the checks, so that it is killed whatever they find.
    Started.push_back(Daemon);
    EXPECT_EQ(0, ::kill(Daemon, 0)) << "the daemon should still run";
    EXPECT_NE(::getpid(), ParentOf(Daemon)) << "the daemon should not be a child of the applet";
}

TEST_F(StartStop, InterruptDuringTheWaitEndsNeitherTheWaitNorTheProcess)
{
    // The fake interrupts the test process itself while GameModeOff waits for the shell. The
    // default action of SIGINT would end the tests here, and a wait cut short would return about
    // half a second before "done" is logged.
    WriteScript(Bin + "/pkill", "echo pkill >>" + Log + "; kill -INT " +
                                    std::to_string(::getpid()) + "; /bin/sleep 0.5; echo done >>" +
                                    Log);
    // With a null new action, sigaction only reports the current one, kept for the comparison at
    // the end.
    struct sigaction Before {
    };
    ::sigaction(SIGINT, nullptr, &Before);
    DaemonStatus = true;
    GameModeOff();
    // Still here, and returned only after the shell had ended.
    EXPECT_EQ((std::vector<std::string>{"pkill", "done"}), ReadLines(Log));
    EXPECT_FALSE(DaemonStatus);
    struct sigaction After {
    };
    ::sigaction(SIGINT, nullptr, &After);
    EXPECT_EQ(Before.sa_handler, After.sa_handler) << "the earlier action was not put back";
}

TEST(ShellCommand, RunsBinShWithDashCAndTheCommandAndGivesItsWaitStatus)
{
    TempDir Dir;
    const std::string Record = Dir / "argv";
    const std::string Command = "tr '\\0' '\\n' </proc/$$/cmdline >" + Record + "; exit 5";
    // The result is a raw wait status, not an exit code: on Linux, exit 5 arrives as 5 * 256 =
    // 1280, hence the macros.
    const int Status = fpSystem(Command.c_str());
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(5, WEXITSTATUS(Status));
    const auto Argv = ReadLines(Record);
    ASSERT_EQ(3u, Argv.size());
    // Argument zero is left out of the comparison. Command fills a single line of the record
    // because its \n is a backslash and a letter, not a line feed.
    EXPECT_EQ((std::vector<std::string>{"-c", Command}),
              std::vector<std::string>(Argv.begin() + 1, Argv.end()));
}

} // namespace
