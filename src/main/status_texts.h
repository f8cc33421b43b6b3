#pragma once

// The two status texts, word for word the tray icon's tooltip and the notification's summary.
constexpr char GameModeDaemonRunning[] = "Game Mode Daemon Running";
constexpr char GameModeDaemonNotRunning[] = "Game Mode Daemon Not Running";
