/*
 * Keeps main's argument pointer itself, uncopied, so the array must outlive every reader.
 */
#include "platform/program.h"

namespace
{
int Argc = 0;
char** Argv = nullptr;
} // namespace

void InitProgram(int argc, char** argv)
{
    Argc = argc;
    Argv = argv;
}

const char* ParamStr0()
{
    return (Argc > 0 && Argv != nullptr) ? Argv[0] : nullptr;
}
