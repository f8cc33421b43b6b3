// The daemon probe through the real /bin/sh, with a fake pidof first on the search path.

#include "main/daemon_control.h"
#include "platform/exceptions.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sys/resource.h>

using namespace testsupport;

namespace
{

// A private folder that is the whole search path, so the shell finds only the fakes put there.
class Probe : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(Bin);
        DaemonStatus = false;
    }
    void TearDown() override { ProbeShell = "/bin/sh"; }

    void FakePidof(const std::string& Body) { WriteScript(Bin + "/pidof", Body); }

    TempDir Dir;
    const std::string Bin = Dir / "bin";
    ScopedEnv Path{"PATH", Bin};
};

struct DecisionCase {
    const char* Name;
    std::string PidofBody; // empty: no pidof at all
    bool Running;
};

std::ostream& operator<<(std::ostream& Out, const DecisionCase& Case)
{
    return Out << Case.Name;
}

class ProbeDecision : public Probe, public testing::WithParamInterface<DecisionCase>
{
};

TEST_P(ProbeDecision, RunningExactlyWhenTheShellWroteText)
{
    if (!GetParam().PidofBody.empty())
        FakePidof(GetParam().PidofBody);
    for (bool Before : {false, true}) {
        DaemonStatus = Before;
        GetGameModeDaemonStatus();
        EXPECT_EQ(GetParam().Running, DaemonStatus) << "with DaemonStatus " << Before << " before";
    }
}

// Bulk output is made by programs named by their path: the search path holds only the fake.
const std::string MiB = "/usr/bin/head -c 1100000 /dev/zero | /usr/bin/tr '\\0' ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeDecision,
    testing::Values(
        DecisionCase{"NothingWritten", "exit 1", false},
        DecisionCase{"OneNumberAndLineFeed", "echo 4242", true},
        DecisionCase{"SeveralNumbers", "echo 4242 4243 4244", true},
        DecisionCase{"LoneLineFeed", "echo", true},
        DecisionCase{"NumberWithoutLineEnd", "printf 4242", true},
        DecisionCase{"Utf8BomAlone", "printf '\\357\\273\\277'", false},
        DecisionCase{"Utf8BomAndLineFeed", "printf '\\357\\273\\277\\n'", true},
        DecisionCase{"Utf16BomAlone", "printf '\\377\\376'", false},
        DecisionCase{"OutputWithFailingStatus", "echo 4242; exit 1", true},
        DecisionCase{"NoOutputWithSuccess", "exit 0", false},
        DecisionCase{"TextOnStandardErrorAlone", "echo 'pidof: no luck' >&2; exit 1", false},
        DecisionCase{"NoPidofOnTheSearchPath", "", false},
        DecisionCase{"MoreThanAMebibyteOfOutput", MiB + "7", true},
        DecisionCase{"MoreThanAMebibyteOnStandardErrorAlone", MiB + "e >&2; exit 1", false},
        DecisionCase{"MebibytesOnBothStreams", MiB + "e >&2; " + MiB + "7; " + MiB + "e >&2",
                     true}),
    [](const testing::TestParamInfo<DecisionCase>& Info) { return std::string(Info.param.Name); });

TEST_F(Probe, ShellRunsPidofGamemodedWithThisProcesssEnvironmentAndFolder)
{
    const std::string Record = Dir / "record";
    FakePidof("{ echo \"$#:$*\"; pwd; echo \"$TAVERLIN_TEST_MARK\"; } >" + Record);
    ScopedEnv Mark("TAVERLIN_TEST_MARK", std::string("from the applet"));
    {
        ScopedCurrentPath Cwd(Dir.Path());
        GetGameModeDaemonStatus();
    }
    EXPECT_EQ((std::vector<std::string>{"1:gamemoded", Dir.Path(), "from the applet"}),
              ReadLines(Record));
    EXPECT_FALSE(DaemonStatus);
}

std::string ProbeMessage()
{
    try {
        GetGameModeDaemonStatus();
    } catch (const EProcess& E) {
        return E.what();
    }
    return "(nothing raised)";
}

TEST_F(Probe, NoFileAtTheShellPathRaisesAndLeavesTheFlagFalse)
{
    for (const std::string& Shell : {Dir / "no-such-shell", Dir.Path()}) {
        ProbeShell = Shell;
        for (bool Before : {false, true}) {
            DaemonStatus = Before;
            EXPECT_EQ("Executable not found: \"" + Shell + "\"", ProbeMessage());
            EXPECT_FALSE(DaemonStatus);
        }
    }
}

TEST_F(Probe, AFileAtTheShellPathThatCannotRunGivesFalseAndRaisesNothing)
{
    FakePidof("echo 4242");
    for (const auto& [Content, Mode] :
         {std::pair<std::string, mode_t>{"#!/bin/sh\necho 1\n", 0644}, {"not a program\n", 0755}}) {
        ProbeShell = Dir / "shell";
        WriteFile(ProbeShell, Content, Mode);
        DaemonStatus = true;
        EXPECT_NO_THROW(GetGameModeDaemonStatus());
        EXPECT_FALSE(DaemonStatus);
    }
}

// The descriptor limit that leaves exactly Free descriptors to open.
rlim_t LimitLeaving(int Free, const std::set<int>& Open)
{
    int Limit = 0;
    for (int Left = Free; Left > 0 || Open.count(Limit) > 0; ++Limit)
        Left -= Open.count(Limit) > 0 ? 0 : 1;
    return static_cast<rlim_t>(Limit);
}

TEST_F(Probe, NoRoomForPipesRaisesAndLeaksNoDescriptor)
{
    FakePidof("echo 4242");
    // Once with room, working and raising, so that the sanitizers' type checks, which need a
    // pipe of their own the first time they meet a class, have met those of the probe.
    GetGameModeDaemonStatus();
    ProbeShell = Dir / "no-such-shell";
    ProbeMessage();
    ProbeShell = "/bin/sh";
    rlimit Saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &Saved));
    // No room at all; then room for one pipe, for one and a half, for two and a half.
    for (int Free : {0, 2, 3, 5}) {
        const std::set<int> Before = OpenDescriptors();
        rlimit Low = Saved;
        Low.rlim_cur = LimitLeaving(Free, Before);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &Low));
        DaemonStatus = true;
        const std::string Message = ProbeMessage();
        ::setrlimit(RLIMIT_NOFILE, &Saved);
        EXPECT_EQ("Failed to create pipes", Message) << "with room for " << Free;
        EXPECT_FALSE(DaemonStatus);
        EXPECT_EQ(Before, OpenDescriptors()) << "with room for " << Free;
    }
}

TEST_F(Probe, NoNewProcessRaisesAndLeaksNoDescriptor)
{
    FakePidof("echo 4242");
    // In a child of the test, which the filter then binds for the rest of its life.
    EXPECT_EXIT(
        {
            ForbidNewProcesses();
            DaemonStatus = true;
            const std::set<int> Before = OpenDescriptors();
            const std::string Message = ProbeMessage();
            std::fprintf(stderr, "message=[%s] flag=%d leaked=%d\n", Message.c_str(), DaemonStatus,
                         OpenDescriptors() != Before);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "message=\\[Failed to Fork process\\] flag=0 leaked=0");
}

} // namespace
