#pragma once
// Steps of the batch program's start-up that come before and around the main window.
#include <QString>
#include <QStringList>

class CrashpadManager;

// True when "<documents>/Tarnel/high_dpi_scaling" exists (its content is not read).
bool High_Dpi_Marker_Exists();
// Sets both high-DPI attributes when the marker exists; must run before the application
// object is created.
void Apply_High_Dpi_Setting();

// Starts crash reporting unless this machine is on the exclusion list (then null): creates
// the manager, sets it up from the deployment settings and, when that worked, offers to
// describe the last crash. A failed set-up still returns the manager, uninitialised.
CrashpadManager* Start_Crash_Reporting();

// The OpenMP runtime reads its wait policy once, when it loads, which is before main runs.
// Unless the environment already asks for the passive policy, sets it and starts the program
// again in place with the same arguments; returns only when no restart was needed or the
// restart failed.
void Restart_With_Passive_Omp_Wait(char** argv);

// Timeline settings files named on the command line (those ending in "zSettings").
QStringList Timeline_Files_From_Arguments(const QStringList& arguments);
