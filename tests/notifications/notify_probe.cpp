// A program that announces both daemon states, as the applet does, and ends with status 0.
// The process tests start it with argument vectors of their choosing; it takes no arguments,
// since it may be started with none. An exception that escapes ends it with status 3.

#include <exception>
#include <iostream>

#include "main/status_notifications.h"
#include "platform/program.h"

int main(int argc, char** argv)
{
    InitProgram(argc, argv);
    try {
        PopupGameModedDaemonOn();
        PopupGameModedDaemonOff();
    } catch (const std::exception& E) {
        std::cerr << "notify_probe: exception: " << E.what() << '\n';
        return 3;
    }
    return 0;
}
