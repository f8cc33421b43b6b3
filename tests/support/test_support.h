#pragma once

// What the C++ tests share: private folders and files in them, fake programs first on the search
// path, the environment set for a scope, waiting for what happens elsewhere with a time-out, and
// child processes started, watched and ended. Nothing here needs the toolkit or the test
// framework.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport
{

// ---- folders and files -----------------------------------------------------------------------

// A folder of its own under the temporary folder, removed with all it holds at the end of the
// scope.
class TempDir
{
public:
    explicit TempDir(const std::string& Prefix = "taverlin-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

void WriteFile(const std::string& Path, const std::string& Content, mode_t Mode = 0644);
// A shell script that can be run, with Body after its "#!/bin/sh" line.
void WriteScript(const std::string& Path, const std::string& Body);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& Path);
std::vector<std::string> ReadLines(const std::string& Path);
void AppendLine(const std::string& Path, const std::string& Line);

// ---- the environment -------------------------------------------------------------------------

// Sets (or, with no value, unsets) an environment variable until the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(std::string Name, std::optional<std::string> Value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// Makes Path the working folder until the end of the scope.
class ScopedCurrentPath
{
public:
    explicit ScopedCurrentPath(const std::string& Path);
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;
    ~ScopedCurrentPath();

private:
    std::filesystem::path FOld;
};

// Puts Dir in front of this process's search path (PATH), for the rest of its life and for the
// programs it starts; fake programs put there are found before the real ones.
void PutFirstOnPath(const std::string& Dir);

// ---- waiting ---------------------------------------------------------------------------------

// Asks Done every 10 ms until it holds or Seconds have passed; returns its last answer.
bool WaitUntil(const std::function<bool()>& Done, double Seconds = 10);

// Tells when the programs started after it, and all that they started in turn, have ended: each
// inherits the write end of a pipe, which reports its end once the last of them has gone. For
// programs that leave others running in the background.
class DescendantsWatch
{
public:
    DescendantsWatch();
    DescendantsWatch(const DescendantsWatch&) = delete;
    DescendantsWatch& operator=(const DescendantsWatch&) = delete;
    ~DescendantsWatch();
    // Waits up to Seconds until every program started since the watch was made has ended;
    // returns whether that came in time. Programs started after the first call are not watched.
    bool WaitUntilAllEnded(double Seconds = 10);

private:
    int FRead = -1;
    int FWrite = -1;
};

// The descriptors open in this process.
std::set<int> OpenDescriptors();

// ---- what a process may do --------------------------------------------------------------------

// Makes every later attempt of this process, and of the programs it then starts, to create a
// process fail with EAGAIN; threads can still be made. Throws when the filter cannot be set.
void ForbidNewProcesses();

// Gives this process, and the programs it then starts, a root folder of its own: the real one
// with /bin replaced by a folder that holds only Bin's entries (a name and the content of an
// executable file there). Scratch is a folder for the new root. Needs mount namespaces (and user
// namespaces when not run as root); throws where they cannot be made. For a child that is about
// to start a program (ChildProcess::Options::BeforeExec).
void UseRootWithBin(const std::string& Scratch,
                    const std::vector<std::pair<std::string, std::string>>& Bin);

// Whether UseRootWithBin can work here: tried in a child process.
bool CanUseRootWithBin();

// ---- child processes -------------------------------------------------------------------------

// A program started in a process group of its own, with its standard output and error together
// in a file. The group is killed at the end of the scope if the program still runs.
class ChildProcess
{
public:
    struct Options {
        std::vector<std::string> Environment; // NAME=VALUE, set on top of this process's own
        std::function<void()> BeforeExec;     // runs in the child; exits 126 if it throws
    };

    explicit ChildProcess(const std::vector<std::string>& Argv, const Options& With = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return FPid; }
    // Whether it still runs; notes its end when it has ended.
    bool Running();
    // Waits up to Seconds for its end; returns whether it ended.
    bool WaitForEnd(double Seconds);
    // Kills the whole group and waits for the program's end.
    void Kill();

    bool Exited() const;
    int ExitCode() const; // -1 unless it exited
    int Signal() const;   // 0 unless a signal ended it
    std::string Output() const { return ReadFile(FOutputPath); }
    // "exited with status N" or "was killed by signal N" or "still runs", and its output.
    std::string Describe() const;

private:
    TempDir FDir{"taverlin-child"};
    std::string FOutputPath;
    pid_t FPid = -1;
    bool FEnded = false;
    int FStatus = 0;
};

} // namespace testsupport
