#pragma once

// What the program knows of how it was started.

// Keeps the argument vector; called once, first thing in main.
void InitProgram(int argc, char** argv);

// The invocation name: the first element of the argument vector exactly as the process received
// it, or null when the vector was empty.
const char* ParamStr0();
