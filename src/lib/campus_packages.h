#pragma once

// The campus packages on a terminal: the campus launcher, its HOME activity, and the
// prefix every campus app's package name starts with.
inline constexpr const char* CAMPUS_LAUNCHER = "ved.adado.diravidi";
inline constexpr const char* CAMPUS_HOME_ACTIVITY =
    "ved.adado.diravidi/net.kestrum.launcher.HomeActivity";
inline constexpr const char* CAMPUS_APPS = "zor.azevi";
// What the technician calls the campus launcher.
inline constexpr const char* CAMPUS_LAUNCHER_NAME = "QovanLauncher";
