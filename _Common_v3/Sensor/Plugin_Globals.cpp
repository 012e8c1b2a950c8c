/*
 * Keeps the module-wide settings a plug-in shares with its host and replaces them in one step. The
 * new values are taken only while the count of running sensor threads is zero; otherwise the old
 * set stays whole and the caller gets false. The first accepted call also installs the face
 * tracker factory.
 */
#include "Plugin_Globals.h"

#include "zLogger.h"

#include <mutex>

#include "Nvidia_Face_Tracker_Factory.h"
#include "nvar/NvAR_Loader.h"

v3_App_Type Host_App_Type = App_Type_None;
bool Skip_GL_GPU_Query = false;
QString Settings_App_Name;
zLogger*& Plugin_Logger = Global_Logger;
cml::EulerOrder Host_Euler_Order = cml::euler_order_xyz;
zDebug_Render_Data Debug_Render_Copy;
std::atomic<int> Running_Sensor_Threads{0};

bool Set_Plugin_Globals(const v3_App_Type* app_type, bool skip_gl, const QString& settings_name, zLogger* logger,
                        const cml::EulerOrder* euler_order, const double* time_offset,
                        const zDebug_Render_Data* debug_data) {
    if (Running_Sensor_Threads.load() > 0) {
        if (Global_Logger != nullptr) {
            Global_Logger->Print(2, "Plug-in settings not changed: sensors are running\n");
        }
        return false;
    }
    Host_App_Type = *app_type;
    Skip_GL_GPU_Query = skip_gl;
    nvar::Skip_GL_GPU_Query = skip_gl;
    Settings_App_Name = settings_name;
    // Plugin_Logger is a reference, so this assignment changes Global_Logger itself.
    Plugin_Logger = logger;
    Host_Euler_Order = *euler_order;
    // The host may pass back the address of this very copy, which then needs no copying.
    if (debug_data != &Debug_Render_Copy) Debug_Render_Copy = *debug_data;
    Global_Time_Offset = *time_offset;
    // Deep detectors made from now on get NVIDIA face trackers.
    static std::once_flag face_trackers;
    std::call_once(face_trackers, Install_Nvidia_Face_Trackers);
    return true;
}
