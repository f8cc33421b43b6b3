// The real gamemoded, started and stopped through the applet's own calls. Run only through
// run-in-private-session.sh: in a process namespace of its own, where "pidof gamemoded" and
// "pkill gamemoded" reach no process outside the test, on a private session bus.

#include "lines.h"
#include "main/daemon_control.h"
#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace testsupport;

namespace
{

// What a program writes on its standard output, as lines.
std::vector<std::string> Run(const std::string& Executable, const std::vector<std::string>& Args)
{
    TProcess Process;
    Process.SetExecutable(Executable);
    for (const std::string& Arg : Args)
        Process.Parameters().Add(Arg);
    Process.SetOptions(TProcessOptions{TProcessOption::poWaitOnExit, TProcessOption::poUsePipes});
    Process.Execute();
    return OutputLines(Process);
}

std::vector<std::string> PidsOfGamemoded()
{
    const auto Lines = Run("/bin/sh", {"-c", "pidof gamemoded || true"});
    std::vector<std::string> Pids;
    for (const std::string& Line : Lines) {
        std::istringstream Words(Line);
        for (std::string Pid; Words >> Pid;)
            Pids.push_back(Pid);
    }
    return Pids;
}

bool GameModeOnTheBus()
{
    const auto Reply = Run(
        "dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                      "org.freedesktop.DBus.NameHasOwner", "string:com.feralinteractive.GameMode"});
    return !Reply.empty() && Reply.back().find("boolean true") != std::string::npos;
}

// True inside the namespace that run-in-private-session.sh makes: there process 1 is the
// dbus-run-session that it started with this test's bus configuration.
bool InPrivateSession()
{
    const std::string Init = ReadFile("/proc/1/cmdline");
    return Init.find(std::string("--config-file=") + PRIVATE_BUS_CONFIG) != std::string::npos &&
           std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

TEST(RealDaemon, StartThenStopThroughTheShell)
{
    if (!InPrivateSession())
        GTEST_SKIP() << "runs only in its private namespace: use ctest -R daemon.RealDaemon";
    // The daemon, once its shell has ended, becomes this process's child, so that its end is
    // seen and it is never left as a zombie that pidof might still list.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    ScopedEnv Path("PATH", std::string("/usr/sbin:/usr/bin:/sbin:/bin"));
    ASSERT_EQ(std::vector<std::string>{}, PidsOfGamemoded());

    GetGameModeDaemonStatus();
    EXPECT_FALSE(DaemonStatus);

    GameModeOn();
    EXPECT_TRUE(DaemonStatus);
    std::vector<std::string> Pids;
    ASSERT_TRUE(WaitUntil([&] { return !(Pids = PidsOfGamemoded()).empty(); }))
        << "gamemoded did not start";
    ASSERT_EQ(1u, Pids.size());
    const pid_t Daemon = std::stoi(Pids[0]);
    struct KillAtEnd {
        pid_t Pid;
        ~KillAtEnd()
        {
            if (::kill(Pid, SIGKILL) == 0)
                ::waitpid(Pid, nullptr, 0);
        }
    } Guard{Daemon};
    EXPECT_TRUE(WaitUntil(GameModeOnTheBus)) << "gamemoded did not come up on the bus";

    GetGameModeDaemonStatus();
    EXPECT_TRUE(DaemonStatus) << "the probe did not find the running daemon";

    GameModeOff();
    EXPECT_FALSE(DaemonStatus);
    EXPECT_TRUE(WaitUntil([&] { return ::waitpid(Daemon, nullptr, WNOHANG) == Daemon; }))
        << "gamemoded did not end";
    EXPECT_EQ(std::vector<std::string>{}, PidsOfGamemoded());

    GetGameModeDaemonStatus();
    EXPECT_FALSE(DaemonStatus);
}

} // namespace
