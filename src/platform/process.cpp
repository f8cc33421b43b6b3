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

    int Take(int Index)
    {
        const int Handle = Ends[Index];
        Ends[Index] = -1;
        return Handle;
    }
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

} // namespace

TProcess::TProcess() : FOutput(std::make_unique<TStringStream>()) {}

TProcess::~TProcess()
{
    Release();
}

void TProcess::Execute()
{
    Release();
    FOutput = std::make_unique<TStringStream>();
    FProcessID = 0;
    FExitStatus = -1;

    const std::string Path = FindExecutable(FExecutable);
    if (Path.empty())
        throw EProcess("Executable not found: \"" + FExecutable + "\"");

    const bool UsePipes = FOptions.Contains(TProcessOption::poUsePipes);
    TPipe Input, Output, Error;
    if (UsePipes && !(Input.Create() && Output.Create() && Error.Create()))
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
        if (UsePipes &&
            (::dup2(Input.Ends[0], STDIN_FILENO) < 0 || ::dup2(Output.Ends[1], STDOUT_FILENO) < 0 ||
             ::dup2(Error.Ends[1], STDERR_FILENO) < 0))
            ::_exit(127);
        ::execv(Path.c_str(), Argv.data());
        ::_exit(127);
    }

    FProcessID = Pid;
    FWaited = false;
    if (UsePipes) {
        FInputHandle = Input.Take(1);
        FOutputHandle = Output.Take(0);
        FErrorHandle = Error.Take(0);
        // The child's ends are the child's now: held here too, its pipes would never report
        // their end, and the wait would only notice the child's end at its time-out.
        Input.Close(0);
        Output.Close(1);
        Error.Close(1);
    }
    if (FOptions.Contains(TProcessOption::poWaitOnExit))
        WaitOnExit();
    else if (UsePipes)
        FOutput = std::make_unique<THandleStream>(FOutputHandle);
}

void TProcess::WaitOnExit()
{
    std::string Collected;
    if (FOutputHandle >= 0) {
        SetNonBlocking(FOutputHandle);
        SetNonBlocking(FErrorHandle);
        bool OutputOpen = true;
        bool ErrorOpen = true;
        while ((OutputOpen || ErrorOpen) && !FWaited) {
            pollfd Fds[2];
            nfds_t Count = 0;
            if (OutputOpen)
                Fds[Count++] = {FOutputHandle, POLLIN, 0};
            if (ErrorOpen)
                Fds[Count++] = {FErrorHandle, POLLIN, 0};
            // The time-out matters only when a program that the child started in the background
            // holds the pipes open after the child has ended: the child's end is then noticed.
            ::poll(Fds, Count, 100);
            if (OutputOpen)
                OutputOpen = Drain(FOutputHandle, &Collected);
            if (ErrorOpen)
                ErrorOpen = Drain(FErrorHandle, nullptr);
            Reap(false);
        }
        // Ended with the pipes still open: what it wrote before its end is in the pipe now.
        if (OutputOpen)
            Drain(FOutputHandle, &Collected);
    }
    if (!FWaited)
        Reap(true);
    FOutput = std::make_unique<TStringStream>(std::move(Collected));
}

void TProcess::Reap(bool Block)
{
    for (;;) {
        int Status = 0;
        const pid_t Result = ::waitpid(FProcessID, &Status, Block ? 0 : WNOHANG);
        if (Result == FProcessID) {
            FExitStatus = Status;
            FWaited = true;
            return;
        }
        if (Result == 0)
            return;
        if (errno == EINTR)
            continue;
        // No such child any more (its status was taken elsewhere, say with SIGCHLD ignored): it
        // has ended all the same, with a status nobody can learn now.
        FWaited = true;
        return;
    }
}

void TProcess::Release()
{
    CloseHandle(FInputHandle);
    CloseHandle(FOutputHandle);
    CloseHandle(FErrorHandle);
    if (!FWaited)
        Reap(true);
}
