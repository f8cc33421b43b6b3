// Starting child processes and reading what they write, with real programs.

#include "lines.h"
#include "platform/exceptions.h"
#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace
{

// Runs real programs, mostly /bin/sh scripts, through TProcess and checks the lines they print,
// their wait status and the text of raised errors. A test sets the executable, parameters and
// options before Execute, then reads OutputLines and ExitStatus. RunShell packs those steps into
// one call, leaving the TProcess with the caller so that its status can still be checked.
// ExecuteMessage turns an EProcess into a string to compare. Failures fall into two parameterised
// suites: a name that leads to no program file raises, while a file that is found but cannot be
// run gives a child ending with 127.
const TProcessOptions WaitWithPipes{TProcessOption::poWaitOnExit, TProcessOption::poUsePipes};

// Runs `/bin/sh -c Script` with both options and returns the lines of its standard output.
std::vector<std::string> RunShell(const std::string& Script, TProcess& Process)
{
    Process.SetExecutable("/bin/sh");
    // Add appends, so Process has to come in fresh: parameters left from before would stand ahead
    // of -c.
    Process.Parameters().Add("-c");
    Process.Parameters().Add(Script);
    Process.SetOptions(WaitWithPipes);
    Process.Execute();
    return OutputLines(Process);
}

// Catches EProcess alone; another exception passes through and fails the test. The fixed text for
// a run that raised nothing equals no expected message, so a missing error shows up as a mismatch.
std::string ExecuteMessage(TProcess& Process)
{
    try {
        Process.Execute();
    } catch (const EProcess& E) {
        return E.what();
    }
    return "(nothing raised)";
}

TEST(ProcessOptions, DefaultToTheEmptySetAndCombine)
{
    TProcess Process;
    for (TProcessOption Option : {TProcessOption::poWaitOnExit, TProcessOption::poUsePipes})
        EXPECT_FALSE(Process.Options().Contains(Option));
    const TProcessOptions Pipes = Process.Options() + TProcessOptions{TProcessOption::poUsePipes};
    EXPECT_TRUE(Pipes.Contains(TProcessOption::poUsePipes));
    EXPECT_FALSE(Pipes.Contains(TProcessOption::poWaitOnExit));
    const TProcessOptions Both = Pipes + TProcessOptions{TProcessOption::poWaitOnExit};
    for (TProcessOption Option : {TProcessOption::poWaitOnExit, TProcessOption::poUsePipes})
        EXPECT_TRUE(Both.Contains(Option));
}

TEST(Process, ChildGetsTheArgumentsEnvironmentAndWorkingDirectory)
{
    TempDir Dir;
    ScopedCurrentPath Cwd(Dir.Path());
    ScopedEnv Mark("TAVERLIN_TEST_MARK", std::string("inherited value"));
    TProcess Process;
    Process.SetExecutable("/bin/sh");
    // With -c, sh takes the argument after the script as $0 and the rest as $1 onwards. So "zero"
    // stays out of the loop, which prints [two words] and []. The brackets make the empty argument
    // visible, and an argument split at its blank would give an extra line.
    for (const char* Arg : {"-c",
                            "for a; do echo \"[$a]\"; done; echo \"$0\"; pwd; "
                            "echo \"$TAVERLIN_TEST_MARK\"",
                            "zero", "two words", ""})
        Process.Parameters().Add(Arg);
    Process.SetOptions(WaitWithPipes);
    Process.Execute();
    EXPECT_EQ(
        (std::vector<std::string>{"[two words]", "[]", "zero", Dir.Path(), "inherited value"}),
        OutputLines(Process));
    ASSERT_TRUE(WIFEXITED(Process.ExitStatus()));
    EXPECT_EQ(0, WEXITSTATUS(Process.ExitStatus()));
}

TEST(Process, ArgumentZeroIsTheExecutableAsGiven)
{
    TProcess Process;
    // $$ is the shell's own process id. Its cmdline separates arguments with NUL bytes; tr makes
    // them line ends and head keeps the first, argument zero.
    EXPECT_EQ(std::vector<std::string>{"/bin/sh"},
              RunShell("tr '\\0' '\\n' </proc/$$/cmdline | head -n 1", Process));
}

TEST(Process, StandardStreamsAreThreeSeparatePipesAndErrorIsNotOutput)
{
    TProcess Process;
    const auto Lines =
        RunShell("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; echo on-error >&2", Process);
    // A fourth line would mean that on-error had come through standard output.
    ASSERT_EQ(3u, Lines.size());
    for (const std::string& Line : Lines)
        EXPECT_EQ(0u, Line.rfind("pipe:[", 0)) << Line;
    // The link text of a pipe carries its inode number, so three different texts are three
    // different pipes. One pipe serving two streams would shrink the set to 2.
    EXPECT_EQ(3u, std::set<std::string>(Lines.begin(), Lines.end()).size());
}

TEST(Process, InputPipeStaysOpenWithNothingWritten)
{
    // A reader of standard input would wait for ever; one that only peeks sees no data, no end.
    TProcess Process;
    // head succeeds on a byte and at the end of input alike, and either would print "ended". Only
    // if it is still waiting after 0.3 seconds does timeout stop it and return non-zero, which
    // takes the else branch.
    EXPECT_EQ(std::vector<std::string>{"no data, no end"},
              RunShell("if timeout 0.3 head -c 1 >/dev/null; then echo ended; "
                       "else echo 'no data, no end'; fi",
                       Process));
}

TEST(Process, ReturnsAfterTheChildHasEndedWithAllItsOutput)
{
    TProcess Process;
    // The pause separates the two writes, so a reader that stopped after the first chunk would
    // miss "late".
    const auto Lines = RunShell("echo $$; sleep 0.3; echo late; exit 3", Process);
    ASSERT_EQ(2u, Lines.size());
    EXPECT_EQ("late", Lines[1]);
    ASSERT_TRUE(WIFEXITED(Process.ExitStatus()));
    EXPECT_EQ(3, WEXITSTATUS(Process.ExitStatus()));
    // Cleared so that ECHILD can only come from the waitpid below. A child not yet collected would
    // make that call return 0 or its process id; -1 with ECHILD means Execute has already reaped
    // it.
    errno = 0;
    EXPECT_EQ(-1, ::waitpid(std::stoi(Lines[0]), nullptr, WNOHANG)) << "child not reaped";
    EXPECT_EQ(ECHILD, errno);
}

TEST(Process, OutputFarBeyondAPipeOnBothStreamsNeverBlocksTheChild)
{
    // 4 MiB on each stream, interleaved in large chunks: the child fills either pipe in turn.
    TProcess Process;
    // A Linux pipe holds 64 KiB by default, so each 1 MiB chunk stalls the child until that stream
    // is drained. Reading one stream to its end before the other would leave both sides waiting.
    const auto Lines = RunShell("for i in 1 2 3 4; do head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                                "head -c 1048576 /dev/zero | tr '\\0' o; done",
                                Process);
    // No line end is ever written, so the four chunks join into one line of 4194304 characters.
    ASSERT_EQ(1u, Lines.size());
    EXPECT_EQ(std::string(4 * 1048576, 'o'), Lines[0]);
}

TEST(Process, ReturnsWhenTheChildEndsThoughItsBackgroundJobHoldsThePipes)
{
    TProcess Process;
    // The job inherits the output pipes, so they would not report their end for 60 seconds.
    // Execute has to go by the end of the shell itself.
    const auto Lines = RunShell("sleep 60 & echo $!", Process);
    ASSERT_EQ(1u, Lines.size());
    const pid_t Job = std::stoi(Lines[0]);
    // Signal 0 delivers nothing and only tests that the process exists. The job is then killed so
    // that it does not outlive the test.
    EXPECT_EQ(0, ::kill(Job, 0)) << "the background job should still run";
    ::kill(Job, SIGKILL);
}

TEST(Process, ChildHoldsNoOtherEndOfItsPipes)
{
    // An end held twice would keep a pipe from ever reporting its end: the write end of the
    // input pipe in the child, say, and the child reading its input would wait for ever.
    TProcess Process;
    // The variable own collects the link texts of descriptors 0, 1 and 2. The loop skips those
    // three and prints the text of a further descriptor that matches one of them, so no lines
    // means no second hold. A descriptor gone before readlink reaches it is passed over.
    EXPECT_EQ(std::vector<std::string>{},
              RunShell("own=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                       "for f in /proc/$$/fd/*; do case ${f##*/} in 0|1|2) continue ;; esac; "
                       "l=$(readlink $f) || continue; case \"$own\" in *\"$l\"*) echo $l ;; esac; "
                       "done",
                       Process));
}

// New descriptors take the lowest free numbers, so pipe ends may land on 0, 1 and 2, where the
// child's streams must go. Report keeps a copy of standard error at 10 or above, put back at the
// end because EXPECT_EXIT matches the text written there. The inner scope destroys the TProcess
// before the descriptors are compared with Before.
TEST(Process, WorksForAProgramStartedWithItsStandardStreamsClosed)
{
    // As a desktop may start the applet. In a child of the test, whose streams are its own.
    EXPECT_EXIT(
        {
            const int Report = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
            const std::set<int> Before = OpenDescriptors();
            std::vector<std::string> Lines;
            {
                TProcess Process;
                Lines = RunShell("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2", Process);
            }
            const bool Pipes =
                Lines.size() == 3 && std::set<std::string>(Lines.begin(), Lines.end()).size() == 3;
            const bool Leaked = OpenDescriptors() != Before;
            ::dup2(Report, STDERR_FILENO);
            std::fprintf(stderr, "pipes=%d leaked=%d\n", Pipes, Leaked);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "pipes=1 leaked=0");
}

TEST(Process, OtherOptionsRaiseAndStartNothing)
{
    TempDir Dir;
    const std::string Program = Dir / "program";
    // The script leaves a .ran file beside itself, so a start can be noticed even with no pipe to
    // read.
    WriteFile(Program, "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
    for (const TProcessOptions Options :
         {TProcessOptions{}, TProcessOptions{TProcessOption::poWaitOnExit},
          TProcessOptions{TProcessOption::poUsePipes}}) {
        TProcess Process;
        Process.SetExecutable(Program);
        Process.SetOptions(Options);
        EXPECT_EQ("Unsupported process options", ExecuteMessage(Process));
        EXPECT_EQ(-1, Process.ExitStatus());
    }
    EXPECT_NE(0, ::access((Program + ".ran").c_str(), F_OK)) << "the program ran";
}

TEST(Process, NameWithoutSlashIsLookedUpInPath)
{
    // The first folder does not exist, so the search has to go on past a miss.
    ScopedEnv Path("PATH", std::string("/nonexistent-dir:/bin"));
    TProcess Process;
    Process.SetExecutable("sh");
    Process.Parameters().Add("-c");
    Process.Parameters().Add("echo \"$0\"");
    Process.SetOptions(WaitWithPipes);
    Process.Execute();
    // Without a further argument, $0 is the shell's own argument zero: "sh" as given, not the
    // /bin/sh that was found.
    EXPECT_EQ(std::vector<std::string>{"sh"}, OutputLines(Process));
}

// Name becomes part of the test's name, so it must be unique in the suite and hold only letters,
// digits and underscores.
struct NotFoundCase {
    const char* Name;
    std::string Executable; // "@" stands for a private folder
    std::string Path;
};

// Without this operator GoogleTest would print a failing case as raw bytes.
std::ostream& operator<<(std::ostream& Out, const NotFoundCase& Case)
{
    return Out << Case.Name;
}

class ProcessNotFound : public testing::TestWithParam<NotFoundCase>
{
};

TEST_P(ProcessNotFound, RaisesWithTheExecutableInTheMessage)
{
    TempDir Dir;
    std::string Executable = GetParam().Executable;
    if (const auto At = Executable.find('@'); At != std::string::npos)
        Executable.replace(At, 1, Dir.Path());
    // An empty Path sets PATH to the empty string; it does not unset it, since the optional still
    // holds a value.
    ScopedEnv Path("PATH", GetParam().Path);
    TProcess Process;
    Process.SetExecutable(Executable);
    Process.SetOptions(WaitWithPipes);
    EXPECT_EQ("Executable not found: \"" + Executable + "\"", ExecuteMessage(Process));
    EXPECT_EQ(-1, Process.ExitStatus());
}

// FolderAtPath names something that exists but is no file to run. NameWithoutPath asks for sh,
// which /bin does have, so only the empty PATH can make it fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessNotFound,
    testing::Values(NotFoundCase{"NoFileAtPath", "@/no-such-shell", "/bin"},
                    NotFoundCase{"FolderAtPath", "@", "/bin"},
                    NotFoundCase{"EmptyName", "", "/bin"},
                    NotFoundCase{"NameNotInPath", "taverlin-no-such-program", "/bin:/usr/bin"},
                    NotFoundCase{"NameWithoutPath", "sh", ""}),
    [](const testing::TestParamInfo<NotFoundCase>& Info) { return std::string(Info.param.Name); });

struct CannotRunCase {
    const char* Name;
    std::string Content;
    mode_t Mode;
};

std::ostream& operator<<(std::ostream& Out, const CannotRunCase& Case)
{
    return Out << Case.Name;
}

class ProcessCannotRun : public testing::TestWithParam<CannotRunCase>
{
};

// These files exist, so Execute must not raise: the failure comes back as the child's exit status.
TEST_P(ProcessCannotRun, ChildEndsWithStatus127AndWritesNothing)
{
    TempDir Dir;
    const std::string Program = Dir / "program";
    WriteFile(Program, GetParam().Content, GetParam().Mode);
    TProcess Process;
    Process.SetExecutable(Program);
    Process.SetOptions(WaitWithPipes);
    Process.Execute();
    ASSERT_TRUE(WIFEXITED(Process.ExitStatus()));
    EXPECT_EQ(127, WEXITSTATUS(Process.ExitStatus()));
    // NotExecutable would print "ran" if its text were handed to a shell after all.
    EXPECT_TRUE(OutputLines(Process).empty());
}

// The ELF literal is split because a hex escape runs on through hex digits and would swallow the
// E.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessCannotRun,
    testing::Values(CannotRunCase{"NotExecutable", "#!/bin/sh\necho ran\n", 0644},
                    CannotRunCase{"NotAProgram",
                                  "\x7F"
                                  "ELF garbage\n",
                                  0755},
                    CannotRunCase{"MissingInterpreter", "#!/no/such/interpreter\n", 0755}),
    [](const testing::TestParamInfo<CannotRunCase>& Info) { return std::string(Info.param.Name); });

} // namespace
