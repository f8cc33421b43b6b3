/*
 * Gives tests scratch files, scoped process state, bounded waits and child processes, built on
 * POSIX and Linux calls. The scoped objects record the old state when made and put it back when
 * destroyed. A ChildProcess forks with its output sent to a file in its own temporary folder, may
 * run a hook before exec, and stores the wait status that its later queries read. The process
 * filter and the replaced root cannot be undone in the process that calls them, which is why they
 * suit such a hook.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
    // mkdtemp replaces the six X's in this buffer, so the string must be writable and holds the
    // real name afterwards.
    std::string Template = std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX");
    if (::mkdtemp(Template.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    FPath = Template;
}

TempDir::~TempDir()
{
    // The overload with an error code reports a failed removal without throwing; an exception
    // leaving a destructor would end the test program.
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
}

void WriteFile(const std::string& Path, const std::string& Content, mode_t Mode)
{
    // The unnamed stream closes at the end of this statement, before the mode is set. chmod gives
    // exactly Mode, whatever the umask is and even if the file already existed.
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
    // With an empty or unopened file this inserts nothing and sets the fail bit of Content, yet
    // str() still gives an empty string.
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
    // The old value is copied because setenv may invalidate getenv's pointer. A variable that was
    // not set leaves FOld without a value, so the destructor unsets it again instead of setting it
    // to an empty string.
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
    // The cast from a double keeps fractions, so 0.25 gives a quarter of a second. A steady clock
    // is not moved when the system time is changed.
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(Seconds));
}
} // namespace

bool WaitUntil(const std::function<bool()>& Done, double Seconds)
{
    const auto Deadline = DeadlineIn(Seconds);
    while (!Done()) {
        // Done is asked once more after the deadline, since the condition may have come true
        // during the last sleep.
        if (std::chrono::steady_clock::now() > Deadline)
            return Done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

DescendantsWatch::DescendantsWatch()
{
    int Ends[2];
    if (::pipe(Ends) != 0)
        throw std::runtime_error("cannot create a pipe");
    // Just the read end is closed on exec. The write end has to pass into the started programs, as
    // their open copies are what holds back the end of file.
    FRead = Ends[0];
    FWrite = Ends[1];
    ::fcntl(FRead, F_SETFD, FD_CLOEXEC);
}

DescendantsWatch::~DescendantsWatch()
{
    if (FWrite >= 0)
        ::close(FWrite);
    ::close(FRead);
}

bool DescendantsWatch::WaitUntilAllEnded(double Seconds)
{
    // This process's own write end must go first, or the pipe would never report its end. A later
    // call finds -1 and skips this.
    if (FWrite >= 0) {
        ::close(FWrite);
        FWrite = -1;
    }
    const auto Deadline = DeadlineIn(Seconds);
    while (true) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0)
            return false;
        // poll reports a hang-up even when it is asked for POLLIN alone, so the closing of the
        // last write end wakes it.
        pollfd Poll{FRead, POLLIN, 0};
        const int Ready = ::poll(&Poll, 1, static_cast<int>(Left.count()));
        if (Ready < 0 && errno != EINTR)
            return false;
        if (Ready <= 0)
            continue;
        // Bytes that a program happened to write into the pipe are read and dropped; a read of
        // zero bytes is what tells that no write end is left.
        char Buffer[256];
        const ssize_t Got = ::read(FRead, Buffer, sizeof Buffer);
        if (Got == 0)
            return true;
        if (Got < 0 && errno != EINTR)
            return false;
    }
}

std::set<int> OpenDescriptors()
{
    std::set<int> Open;
    DIR* Dir = ::opendir("/proc/self/fd");
    while (const dirent* Entry = ::readdir(Dir)) {
        // Leaves out "." and "..", and the descriptor that opendir itself holds for this listing.
        if (Entry->d_name[0] != '.' && std::atoi(Entry->d_name) != ::dirfd(Dir))
            Open.insert(std::atoi(Entry->d_name));
    }
    ::closedir(Dir);
    return Open;
}

void ForbidNewProcesses()
{
    // fork and vfork fail; clone3 is "not there", so that the C library falls back to clone,
    // whose flags can be seen. clone makes a thread, or a helper that shares the memory without
    // the C library's spawning (as LeakSanitizer makes at the end); anything else fails.
    constexpr unsigned Allow = 9, NoSys = 10, Again = 11;
    // A BPF jump counts from the instruction after it: To(NoSys, 1) is 10 - 1 - 1 = 8, which leads
    // from index 1 to index 10. The named targets and the second arguments are positions in
    // Filter, so adding or moving an instruction means adjusting them.
    const auto To = [](unsigned Target, unsigned From) {
        return static_cast<unsigned char>(Target - From - 1);
    };
    // Index 0 loads the system call number and index 5 the flags of clone. CLONE_VFORK is tested
    // before CLONE_VM because a spawn may set both and must be refused. A call that matches none
    // of the four numbers jumps from index 4 to Allow.
    const sock_filter Filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, To(NoSys, 1), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, To(Again, 2), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, To(Again, 3), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, To(Allow, 4)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, To(Allow, 6), 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, To(Again, 7), 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, To(Allow, 8), To(Again, 8)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    const sock_fprog Program{static_cast<unsigned short>(std::size(Filter)),
                             const_cast<sock_filter*>(Filter)};
    // An unprivileged process may install a filter only after no_new_privs is set, so the order
    // matters. Both settings last across exec.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0)
        throw std::runtime_error(std::string("cannot set the filter: ") + std::strerror(errno));
}

namespace
{
void Check(bool Done, const std::string& What)
{
    if (!Done)
        throw std::runtime_error(What + ": " + std::strerror(errno));
}
} // namespace

void UseRootWithBin(const std::string& Scratch,
                    const std::vector<std::pair<std::string, std::string>>& Bin)
{
    // Read before unshare, since in a new user namespace without mappings both calls would give
    // the overflow id.
    const uid_t Uid = ::geteuid();
    const gid_t Gid = ::getegid();
    if (Uid == 0) {
        Check(::unshare(CLONE_NEWNS) == 0, "unshare");
    } else {
        Check(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0, "unshare");
        // Without privileges, gid_map can be written only once setgroups is denied. A map line
        // holds the id inside, the id outside and a count: "1000 1000 1" keeps user 1000 the same
        // on both sides.
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", std::to_string(Uid) + " " + std::to_string(Uid) + " 1");
        WriteFile("/proc/self/gid_map", std::to_string(Gid) + " " + std::to_string(Gid) + " 1");
    }
    // The copied mounts may still be shared with the original namespace; making them private keeps
    // the mounts below from spreading back to it.
    Check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    const std::string Root = Scratch + "/root";
    std::filesystem::create_directories(Root);
    Check(::mount("tmpfs", Root.c_str(), "tmpfs", 0, "mode=755") == 0, "tmpfs");
    for (const auto& Entry : std::filesystem::directory_iterator("/")) {
        const std::string Name = Entry.path().filename();
        const std::string Inside = Root + "/" + Name;
        // Just this one entry is left out. Where /bin is a link to usr/bin, the real programs can
        // still be reached under /usr/bin.
        if (Name == "bin")
            continue;
        // Links are tested first because is_directory follows them: a link such as /lib to usr/lib
        // is to be copied as a link, not bound as a folder. Plain files directly under / are not
        // carried over.
        if (Entry.is_symlink()) {
            std::filesystem::create_symlink(std::filesystem::read_symlink(Entry.path()), Inside);
        } else if (Entry.is_directory()) {
            std::filesystem::create_directory(Inside);
            Check(::mount(Entry.path().c_str(), Inside.c_str(), nullptr, MS_BIND | MS_REC,
                          nullptr) == 0,
                  "bind " + Entry.path().string());
        }
    }
    std::filesystem::create_directory(Root + "/bin");
    for (const auto& [Name, Content] : Bin)
        WriteFile(Root + "/bin/" + Name, Content, 0755);
    // chroot leaves the working folder in the old tree, so the folder is entered again by name
    // inside the new root.
    const std::string Here = std::filesystem::current_path();
    Check(::chroot(Root.c_str()) == 0, "chroot");
    Check(::chdir(Here.c_str()) == 0, "chdir");
}

bool CanUseRootWithBin()
{
    TempDir Scratch("taverlin-root");
    // Tried in a fork because the change of root would stay with this process. _exit runs no
    // destructors, so the child's copy of Scratch does not remove the folder; the parent's does.
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        try {
            UseRootWithBin(Scratch.Path(), {{"marker", ""}});
            ::_exit(std::filesystem::exists("/bin/marker") && !std::filesystem::exists("/bin/sh")
                        ? 0
                        : 1);
        } catch (...) {
            ::_exit(1);
        }
    }
    int Status = 0;
    return Pid > 0 && ::waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status) &&
           WEXITSTATUS(Status) == 0;
}

// FDir is declared before FOutputPath, so the folder exists when the path is built from it.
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
            // Compares just the names before "=": with "PATH=/x" in the options, an inherited
            // "PATH=/usr/bin" is dropped while "PATHEXT=1" stays.
            return Other.compare(0, Other.find('='), Variable, 0, Variable.find('=')) == 0;
        };
        if (std::none_of(With.Environment.begin(), With.Environment.end(), Named))
            Environment.push_back(Variable);
    }
    Environment.insert(Environment.end(), With.Environment.begin(), With.Environment.end());
    // These pointers lead into the strings of Environment, which must not grow or change from here
    // until exec.
    std::vector<char*> Envp;
    for (std::string& Variable : Environment)
        Envp.push_back(Variable.data());
    Envp.push_back(nullptr);
    // The copies that dup2 makes lose the close-on-exec flag, so the program keeps its two output
    // streams but not this extra descriptor.
    const int Output = ::open(FOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Output < 0)
        throw std::runtime_error("cannot create " + FOutputPath);
    FPid = ::fork();
    if (FPid < 0) {
        ::close(Output);
        throw std::runtime_error("cannot fork");
    }
    // Parent and child both call setpgid, so the group exists whichever of them runs first; Kill
    // needs it to signal -FPid.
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
    // A child's end can be collected once; FEnded keeps later calls from waiting for a pid that
    // may be in use again.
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
    // After the program has been collected nothing is signalled, as its pid may be another
    // process's by then. Group members that outlived it are left running.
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
    // Without WUNTRACED, waitpid reports an exit or a fatal signal, so the last case needs no test
    // of its own.
    const std::string How = !FEnded    ? "still runs"
                            : Exited() ? "exited with status " + std::to_string(ExitCode())
                                       : "was killed by signal " + std::to_string(Signal());
    return How + "; its output:\n" + Output();
}

} // namespace testsupport
