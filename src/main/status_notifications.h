#pragma once

// The desktop notifications that announce the believed state of the gamemoded daemon. Each call
// shows one notification; nothing is reported when none can be shown.

// "Game Mode Daemon Running".
void PopupGameModedDaemonOn();

// "Game Mode Daemon Not Running".
void PopupGameModedDaemonOff();
