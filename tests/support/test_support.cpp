#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{

TempDir::TempDir(const std::string& Prefix)
{
    std::string Template = std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX");
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    FPath = Template;
}

TempDir::~TempDir()
{
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

void WriteFile(const std::string& Path, const std::string& Content, mode_t Mode)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
    ::chmod(Path.c_str(), Mode);
}

void WriteScript(const std::string& Path, const std::string& Body)
{
    WriteFile(Path, "#!/bin/sh\n" + Body + "\n", 0755);
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Content;
    Content << In.rdbuf();
    return Content.str();
}

std::vector<std::string> ReadLines(const std::string& Path)
{
    std::vector<std::string> Lines;
    std::ifstream In(Path);
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

void AppendLine(const std::string& Path, const std::string& Line)
{
    std::ofstream(Path, std::ios::app) << Line << "\n";
}

namespace
{
void SetOrUnset(const std::string& Name, const std::optional<std::string>& Value)
{
    if (Value)
        ::setenv(Name.c_str(), Value->c_str(), 1);
    else
        ::unsetenv(Name.c_str());
}
} // namespace

ScopedEnv::ScopedEnv(std::string Name, std::optional<std::string> Value) : FName(std::move(Name))
{
    if (const char* Old = std::getenv(FName.c_str()))
        FOld = Old;
    SetOrUnset(FName, Value);
}

ScopedEnv::~ScopedEnv()
{
    SetOrUnset(FName, FOld);
}

ScopedCurrentPath::ScopedCurrentPath(const std::string& Path)
    : FOld(std::filesystem::current_path())
{
    std::filesystem::current_path(Path);
}

ScopedCurrentPath::~ScopedCurrentPath()
{
    std::error_code Ignored;
    std::filesystem::current_path(FOld, Ignored);
}

void PutFirstOnPath(const std::string& Dir)
{
    const char* Path = std::getenv("PATH");
    ::setenv("PATH", (Dir + ":" + (Path != nullptr ? Path : "/usr/bin:/bin")).c_str(), 1);
}

namespace
{
std::chrono::steady_clock::time_point DeadlineIn(double Seconds)
{
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(Seconds));
}
} // namespace

bool WaitUntil(const std::function<bool()>& Done, double Seconds)
{
    const auto Deadline = DeadlineIn(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return Done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForLastWriter(int ReadEnd, double Seconds)
{
    const auto Deadline = DeadlineIn(Seconds);
    while (true) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0)
            return false;
        pollfd Poll{ReadEnd, POLLIN, 0};
        const int Ready = ::poll(&Poll, 1, static_cast<int>(Left.count()));
        if (Ready < 0 && errno != EINTR)
            return false;
        if (Ready <= 0)
            continue;
        char Buffer[256];
        const ssize_t Got = ::read(ReadEnd, Buffer, sizeof Buffer);
        if (Got == 0)
            return true;
        if (Got < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
}

std::set<int> OpenDescriptors()
{
    std::set<int> Open;
    DIR* Dir = ::opendir("/proc/self/fd");
    while (const dirent* Entry = ::readdir(Dir)) {
        if (Entry->d_name[0] != '.' && std::atoi(Entry->d_name) != ::dirfd(Dir))
            Open.insert(std::atoi(Entry->d_name));
    }
    ::closedir(Dir);
    return Open;
}

ChildProcess::ChildProcess(const std::vector<std::string>& Argv, const Options& With)
    : FOutputPath(FDir / "output")
{
    if (Argv.empty())
        throw std::invalid_argument("no program to start");
    // Everything the child needs is made before the fork.
    std::vector<char*> Args;
    for (const std::string& Arg : Argv)
        Args.push_back(const_cast<char*>(Arg.c_str()));
    Args.push_back(nullptr);
    std::vector<std::string> Environment;
    for (char** Each = environ; *Each != nullptr; ++Each) {
        const std::string Variable = *Each;
        const auto Named = [&](const std::string& Other) {
            return Other.compare(0, Other.find('='), Variable, 0, Variable.find('=')) == 0;
        };
        if (std::none_of(With.Environment.begin(), With.Environment.end(), Named))
            Environment.push_back(Variable);
    }
    Environment.insert(Environment.end(), With.Environment.begin(), With.Environment.end());
    std::vector<char*> Envp;
    for (std::string& Variable : Environment)
        Envp.push_back(Variable.data());
    Envp.push_back(nullptr);
    const int Output = ::open(FOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Output < 0)
        throw std::runtime_error("cannot create " + FOutputPath);
    FPid = ::fork();
    if (FPid < 0) {
        ::close(Output);
        throw std::runtime_error("cannot fork");
    }
    if (FPid == 0) {
        ::setpgid(0, 0);
        ::dup2(Output, STDOUT_FILENO);
        ::dup2(Output, STDERR_FILENO);
        try {
            if (With.BeforeExec)
                With.BeforeExec();
        } catch (const std::exception& E) {
            const std::string Message = std::string("before exec: ") + E.what() + "\n";
            (void)!::write(STDERR_FILENO, Message.data(), Message.size());
            ::_exit(126);
        }
        ::execvpe(Args[0], Args.data(), Envp.data());
        ::_exit(127);
    }
    ::setpgid(FPid, FPid);
    ::close(Output);
}

ChildProcess::~ChildProcess()
{
    if (!FEnded && FPid > 0)
        Kill();
}

bool ChildProcess::Running()
{
    if (!FEnded && ::waitpid(FPid, &FStatus, WNOHANG) == FPid)
        FEnded = true;
    return !FEnded;
}

bool ChildProcess::WaitForEnd(double Seconds)
{
    return WaitUntil([this] { return !Running(); }, Seconds);
}

void ChildProcess::Kill()
{
    if (FEnded)
        return;
    ::kill(-FPid, SIGKILL);
    ::kill(FPid, SIGKILL);
    if (::waitpid(FPid, &FStatus, 0) == FPid)
        FEnded = true;
}

bool ChildProcess::Exited() const
{
    return FEnded && WIFEXITED(FStatus);
}

int ChildProcess::ExitCode() const
{
    return Exited() ? WEXITSTATUS(FStatus) : -1;
}

int ChildProcess::Signal() const
{
    return FEnded && WIFSIGNALED(FStatus) ? WTERMSIG(FStatus) : 0;
}

std::string ChildProcess::Describe() const
{
    const std::string How = !FEnded    ? "still runs"
                            : Exited() ? "exited with status " + std::to_string(ExitCode())
                                       : "was killed by signal " + std::to_string(Signal());
    return How + "; its output:\n" + Output();
}

} // namespace testsupport
