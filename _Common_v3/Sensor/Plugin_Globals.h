#pragma once
// Module globals that the host hands to a plug-in through Create_Wrapper (the batch program
// keeps their defaults). They are written before any sensor starts its thread.

#include <atomic>

#include <QString>

#include <cml/cml.h>

#include "Debug_Render_Data.h"
#include "Perf_Timer.h"

class zLogger;

// Kind of host application; 1 and 2 are the kinds the back-ends test.
enum v3_App_Type : int { App_Type_None = 0, App_Type_1 = 1, App_Type_2 = 2 };

extern v3_App_Type Host_App_Type;
// When set, the RTX test never reads the GPU description from the current OpenGL context.
extern bool Skip_GL_GPU_Query;
// Application name under which the plug-in opens its settings (organisation "Tarnel").
extern QString Settings_App_Name;
// The host's logger; the same object as Global_Logger.
extern zLogger*& Plugin_Logger;
// Order in which transforms are turned into Euler angles and back.
extern cml::EulerOrder Host_Euler_Order;
// The plug-in's copy of the host's debug-render record.
extern zDebug_Render_Data Debug_Render_Copy;

// Sensor threads now running (kept by Sensor_Base); the globals are not changed while it is
// above 0, so no device thread reads a half-written string or record.
extern std::atomic<int> Running_Sensor_Threads;

// Stores the host's context in the globals (the wrapper constructor's work). The pointers other
// than the logger must be valid. While sensor threads run nothing is changed (false, logged).
bool Set_Plugin_Globals(const v3_App_Type* app_type, bool skip_gl, const QString& settings_name, zLogger* logger,
                        const cml::EulerOrder* euler_order, const double* time_offset,
                        const zDebug_Render_Data* debug_data);
