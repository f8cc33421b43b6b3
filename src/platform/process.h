#pragma once

#include "platform/streams.h"
#include "platform/stringlist.h"
#include "platform/tobject.h"

#include <initializer_list>
#include <memory>
#include <string>

enum class TProcessOption {
    poWaitOnExit, // Execute returns only once the child has ended
    poUsePipes    // the child's standard input, output and error are three pipes to this process
};

// A set of process options; the empty set by default.
class TProcessOptions
{
public:
    constexpr TProcessOptions() = default;
    constexpr TProcessOptions(std::initializer_list<TProcessOption> Options)
    {
        for (TProcessOption Option : Options)
            FBits |= Bit(Option);
    }

    constexpr bool Contains(TProcessOption Option) const { return (FBits & Bit(Option)) != 0; }
    constexpr TProcessOptions operator+(TProcessOptions Other) const
    {
        TProcessOptions Result;
        Result.FBits = FBits | Other.FBits;
        return Result;
    }
    constexpr bool operator==(TProcessOptions Other) const { return FBits == Other.FBits; }
    constexpr bool operator!=(TProcessOptions Other) const { return FBits != Other.FBits; }

private:
    static constexpr unsigned Bit(TProcessOption Option) { return 1u << static_cast<int>(Option); }
    unsigned FBits = 0;
};

// Starts a program as a child process. The child gets the argument vector Executable,
// Parameters..., this process's environment and working directory. Pipe ends that this process
// keeps are close-on-exec, so no other child inherits them.
//
// With poUsePipes the child's standard input, output and error are three separate pipes; this
// process holds the writing end of the input pipe, on which it writes nothing, until the object
// is released. With poWaitOnExit, Execute returns only after the child has ended; meanwhile it
// reads both output pipes as the child writes, so no amount of output can make the child block.
// What came on standard output is then in Output; what came on standard error is dropped.
class TProcess : public TObject
{
public:
    TProcess();
    // Closes the pipe ends held and, if the child has not been waited for yet, waits for it.
    ~TProcess() override;

    const std::string& Executable() const { return FExecutable; }
    // A path (with a slash) or a name looked up in the directories of PATH.
    void SetExecutable(const std::string& Value) { FExecutable = Value; }
    TStringList& Parameters() { return FParameters; }
    TProcessOptions Options() const { return FOptions; }
    void SetOptions(TProcessOptions Value) { FOptions = Value; }

    // Starts the child (after releasing what a previous run left). Raises EProcess with
    // "Executable not found: "<Executable>"" when Executable names no existing file, with
    // "Failed to create pipes" or "Failed to Fork process" when the pipes or the child cannot be
    // made. A file that exists but cannot be run makes the child end at once with status 127.
    void Execute();

    // What the child wrote to its standard output: after a waited run all of it, read to the end;
    // without poWaitOnExit the reading end of the output pipe itself; empty without poUsePipes.
    // Valid until the next Execute.
    TStream& Output() { return *FOutput; }

    // The child's process id; 0 before Execute.
    int ProcessID() const { return FProcessID; }
    // The child's wait status as waitpid(2) reports it (see WIFEXITED, WEXITSTATUS); -1 while it
    // has not been waited for or could not be learnt.
    int ExitStatus() const { return FExitStatus; }

private:
    void WaitOnExit();
    void Reap(bool Block);
    void Release();

    std::string FExecutable;
    TStringList FParameters;
    TProcessOptions FOptions;
    std::unique_ptr<TStream> FOutput;
    int FInputHandle = -1;
    int FOutputHandle = -1;
    int FErrorHandle = -1;
    int FProcessID = 0;
    int FExitStatus = -1;
    bool FWaited = true;
};
