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

private:
    static constexpr unsigned Bit(TProcessOption Option) { return 1u << static_cast<int>(Option); }
    unsigned FBits = 0;
};

// Runs a program as a child process and collects what it writes. The child gets the argument
// vector Executable, Parameters..., this process's environment and working directory.
//
// One way of running is supported, the one that both options together ask for: the child's
// standard input, output and error are three separate pipes, and Execute returns only after the
// child has ended. Meanwhile this process holds the writing end of the input pipe, on which it
// writes nothing, and reads both output pipes as the child writes, so no amount of output can
// make the child block. What came on standard output is then in Output; what came on standard
// error is dropped. The pipe ends this process holds are close-on-exec, so no other child
// inherits them, and all of them are closed again when Execute returns.
class TProcess : public TObject
{
public:
    TProcess();
    ~TProcess() override = default;

    const std::string& Executable() const { return FExecutable; }
    // A path (with a slash) or a name looked up in the directories of PATH.
    void SetExecutable(const std::string& Value) { FExecutable = Value; }
    TStringList& Parameters() { return FParameters; }
    TProcessOptions Options() const { return FOptions; }
    void SetOptions(TProcessOptions Value) { FOptions = Value; }

    // Runs the child to its end. Raises EProcess with "Executable not found: "<Executable>""
    // when Executable names no existing file, with "Failed to create pipes" or "Failed to Fork
    // process" when the pipes or the child cannot be made, and with "Unsupported process
    // options" unless Options holds both poWaitOnExit and poUsePipes. A file that exists but
    // cannot be run makes the child end at once with status 127.
    void Execute();

    // Everything the child wrote to its standard output; empty before Execute. Valid until the
    // next Execute.
    TStream& Output() { return *FOutput; }

    // The child's wait status as waitpid(2) reports it (see WIFEXITED, WEXITSTATUS); -1 before
    // Execute, or when it could not be learnt.
    int ExitStatus() const { return FExitStatus; }

private:
    std::string FExecutable;
    TStringList FParameters;
    TProcessOptions FOptions;
    std::unique_ptr<TStream> FOutput;
    int FExitStatus = -1;
};
