#pragma once

#include <string>

// Whether the applet believes that gamemoded runs. False when the program starts; set by
// GetGameModeDaemonStatus and afterwards changed only by GameModeOn and GameModeOff.
extern bool DaemonStatus;

// Asks the system once whether gamemoded runs: runs "pidof gamemoded" through the shell, waits
// for the shell to end, and sets DaemonStatus to whether it wrote any text on its standard
// output. DaemonStatus is false first, so it stays false when the start of the shell raises
// EProcess, which passes on unchanged.
void GetGameModeDaemonStatus();

// Starts gamemoded in the background through the shell, unless DaemonStatus is true already;
// then DaemonStatus is true, whatever the command achieved. Raises nothing.
void GameModeOn();

// Stops every gamemoded through the shell, unless DaemonStatus is false already; then
// DaemonStatus is false, whatever the command achieved. Raises nothing.
void GameModeOff();

// The shell that GetGameModeDaemonStatus runs: "/bin/sh". The program never changes it; tests
// point it at other paths to reach the ways in which starting the shell fails.
extern std::string ProbeShell;
