#include "platform/program.h"

int main(int argc, char** argv)
{
    InitProgram(argc, argv);
    return 0;
}
