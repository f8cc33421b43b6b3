#include "platform/process.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

void CloseHandle(int& Handle)
{
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
}

// One pipe whose ends are closed unless taken.
struct TPipe {
    int Ends[2] = {-1, -1};

    TPipe() = default;
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    ~TPipe()
    {
        CloseHandle(Ends[0]);
        CloseHandle(Ends[1]);
    }

    // Both ends close-on-exec and above the standard descriptors: a program started with one of
    // those closed must not find a pipe end there, where the child's redirection would clobber it.
    bool Create()
    {
        if (::pipe2(Ends, O_CLOEXEC) != 0)
            return false;
        for (int& End : Ends) {
            if (End > STDERR_FILENO)
                continue;
            const int Moved = ::fcntl(End, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            CloseHandle(End);
            End = Moved;
            if (End < 0)
                return false;
        }
        return true;
    }

    void Close(int Index) { CloseHandle(Ends[Index]); }
};

bool IsFile(const std::string& Path)
{
    struct stat Info;
    return ::stat(Path.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

// The file Executable names: itself when it holds a slash, else the first match in PATH.
// Empty when there is none.
std::string FindExecutable(const std::string& Executable)
{
    if (Executable.empty())
        return {};
    if (Executable.find('/') != std::string::npos)
        return IsFile(Executable) ? Executable : std::string();
    const char* SearchPath = std::getenv("PATH");
    if (SearchPath == nullptr)
        return {};
    const std::string Dirs = SearchPath;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t End = Dirs.find(':', Start);
        std::string Dir = Dirs.substr(Start, End == std::string::npos ? End : End - Start);
        const std::string Candidate = (Dir.empty() ? std::string(".") : Dir) + "/" + Executable;
        if (IsFile(Candidate))
            return Candidate;
        if (End == std::string::npos)
            return {};
        Start = End + 1;
    }
}

void SetNonBlocking(int Handle)
{
    const int Flags = ::fcntl(Handle, F_GETFL);
    if (Flags >= 0)
        ::fcntl(Handle, F_SETFL, Flags | O_NONBLOCK);
}

// Reads what a non-blocking pipe holds now, into Sink unless that is null. Returns false once
// the pipe has reached its end (a failing read counts as the end).
bool Drain(int Handle, std::string* Sink)
{
    char Buffer[65536];
    for (;;) {
        const ssize_t N = ::read(Handle, Buffer, sizeof Buffer);
        if (N > 0) {
            if (Sink != nullptr)
                Sink->append(Buffer, static_cast<std::size_t>(N));
            continue;
        }
        if (N == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Takes the child's wait status into Status once it has ended, waiting for that if Block.
// Returns whether it has ended. A child that is no longer there (its status was taken
// elsewhere, say with SIGCHLD ignored) has ended all the same, with a status nobody can learn.
bool Reap(pid_t Child, bool Block, int& Status)
{
    for (;;) {
        int Result = 0;
        const pid_t Reaped = ::waitpid(Child, &Result, Block ? 0 : WNOHANG);
        if (Reaped == Child) {
            Status = Result;
            return true;
        }
        if (Reaped == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

// Reads the child's output and error pipes until the child has ended, and returns what came
// on its output; its wait status goes to Status.
std::string WaitOnExit(pid_t Child, int OutputHandle, int ErrorHandle, int& Status)
{
    std::string Collected;
    SetNonBlocking(OutputHandle);
    SetNonBlocking(ErrorHandle);
    bool OutputOpen = true;
    bool ErrorOpen = true;
    bool Ended = false;
    while ((OutputOpen || ErrorOpen) && !Ended) {
        pollfd Fds[2];
        nfds_t Count = 0;
        if (OutputOpen)
            Fds[Count++] = {OutputHandle, POLLIN, 0};
        if (ErrorOpen)
            Fds[Count++] = {ErrorHandle, POLLIN, 0};
        // The time-out matters only when a program that the child started in the background
        // holds the pipes open after the child has ended: the child's end is then noticed.
        ::poll(Fds, Count, 100);
        if (OutputOpen)
            OutputOpen = Drain(OutputHandle, &Collected);
        if (ErrorOpen)
            ErrorOpen = Drain(ErrorHandle, nullptr);
        Ended = Reap(Child, false, Status);
    }
    // Ended with the pipes still open: what it wrote before its end is in the pipe now.
    if (OutputOpen)
        Drain(OutputHandle, &Collected);
    if (!Ended)
        Reap(Child, true, Status);
    return Collected;
}

} // namespace

TProcess::TProcess() : FOutput(std::make_unique<TStringStream>()) {}

void TProcess::Execute()
{
    FOutput = std::make_unique<TStringStream>();
    FExitStatus = -1;

    if (!FOptions.Contains(TProcessOption::poWaitOnExit) ||
        !FOptions.Contains(TProcessOption::poUsePipes))
        throw EProcess("Unsupported process options");
    const std::string Path = FindExecutable(FExecutable);
    if (Path.empty())
        throw EProcess("Executable not found: \"" + FExecutable + "\"");

    TPipe Input, Output, Error;
    if (!(Input.Create() && Output.Create() && Error.Create()))
        throw EProcess("Failed to create pipes");

    // Everything the child needs is made before the fork: after it, in a program that may run
    // other threads, the child only redirects, executes or exits.
    std::vector<std::string> Args{FExecutable};
    for (int I = 0; I < FParameters.Count(); ++I)
        Args.push_back(FParameters.Strings(I));
    std::vector<char*> Argv;
    for (std::string& Arg : Args)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    const pid_t Pid = ::fork();
    if (Pid < 0)
        throw EProcess("Failed to Fork process");
    if (Pid == 0) {
        if (::dup2(Input.Ends[0], STDIN_FILENO) < 0 || ::dup2(Output.Ends[1], STDOUT_FILENO) < 0 ||
            ::dup2(Error.Ends[1], STDERR_FILENO) < 0)
            ::_exit(127);
        ::execv(Path.c_str(), Argv.data());
        ::_exit(127);
    }

    // The child's ends are the child's now: held here too, its pipes would never report their
    // end, and the wait would only notice the child's end at its time-out. The writing end of
    // the input pipe stays open, with nothing written, until the child has ended.
    Input.Close(0);
    Output.Close(1);
    Error.Close(1);
    FOutput = std::make_unique<TStringStream>(
        WaitOnExit(Pid, Output.Ends[0], Error.Ends[0], FExitStatus));
}
