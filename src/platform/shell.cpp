/*
 * Hands the command to the C library and returns its result unchanged.
 */
#include "platform/shell.h"

#include <cstdlib>

int fpSystem(const char* Command)
{
    return std::system(Command);
}
