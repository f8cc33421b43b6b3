// Starts a program with an argument vector of the caller's making, as a desktop or a shell may
// hand one over: no elements at all, an empty argv[0], or an argv[0] of arbitrary bytes.
//
// Usage:
//   run-with-argv0 --no-arguments PROGRAM
//   run-with-argv0 --argv0 TEXT PROGRAM [ARG...]
//   run-with-argv0 --argv0-hex HEX PROGRAM [ARG...]    (HEX: the bytes of argv[0], e.g. 2fff41)
//
// PROGRAM is a path (it is not looked up on PATH) and replaces this process with the environment
// unchanged. On Linux 5.18 and later the kernel hands a program started with no elements at all
// an argv of one empty string. Exit status 2 for a usage error, 127 when PROGRAM cannot be run.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

int Usage()
{
    std::fputs("usage: run-with-argv0 (--no-arguments | --argv0 TEXT | --argv0-hex HEX) PROGRAM "
               "[ARG...]\n",
               stderr);
    return 2;
}

bool FromHex(const char* Hex, std::string& Bytes)
{
    auto Digit = [](char C) {
        if (C >= '0' && C <= '9')
            return C - '0';
        if (C >= 'a' && C <= 'f')
            return C - 'a' + 10;
        if (C >= 'A' && C <= 'F')
            return C - 'A' + 10;
        return -1;
    };
    std::size_t Length = std::strlen(Hex);
    if (Length % 2 != 0)
        return false;
    for (std::size_t I = 0; I < Length; I += 2) {
        int High = Digit(Hex[I]);
        int Low = Digit(Hex[I + 1]);
        if (High < 0 || Low < 0 || (High == 0 && Low == 0))
            return false;
        Bytes += static_cast<char>(High * 16 + Low);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string Mode = argv[1];
    std::string Argv0;
    int ProgramAt = 3;
    std::vector<char*> Args;
    if (Mode == "--no-arguments") {
        ProgramAt = 2;
        if (argc != 3)
            return Usage();
    } else if (Mode == "--argv0") {
        if (argc < 4)
            return Usage();
        Argv0 = argv[2];
    } else if (Mode == "--argv0-hex") {
        if (argc < 4 || !FromHex(argv[2], Argv0))
            return Usage();
    } else {
        return Usage();
    }
    if (Mode != "--no-arguments") {
        Args.push_back(Argv0.data());
        for (int I = ProgramAt + 1; I < argc; ++I)
            Args.push_back(argv[I]);
    }
    Args.push_back(nullptr);

    execv(argv[ProgramAt], Args.data());
    std::fprintf(stderr, "run-with-argv0: cannot run %s: %s\n", argv[ProgramAt],
                 std::strerror(errno));
    return 127;
}
