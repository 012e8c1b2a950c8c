/*
 * Turns single camera settings into commands by resetting, filling and sending the one list it
 * holds. Each setter blocks until its send ends, and because the list is shared between them,
 * calls from several threads need a lock outside.
 */
#include "Color_Camera_Control.h"

#include "Kinect2_Device_Control.h"

namespace {

constexpr uint32_t Setting_Auto_Exposure = 25;
constexpr uint32_t Setting_Exposure_Mode = 0;
constexpr uint32_t Setting_Frame_Interval = 82;
constexpr uint32_t Setting_Exposure = 17;

}  // namespace

Color_Camera_Control::~Color_Camera_Control() { Close(); }

bool Color_Camera_Control::Open() {
    // A second Open keeps the existing connection, so one Close is enough however often Open was
    // called.
    if (open != 0) return true;
    open = Kinect2_Device_Open(&device);
    if (open == 0) device = nullptr;
    return open != 0;
}

void Color_Camera_Control::Close() {
    if (open != 0) Kinect2_Device_Close(device);
    device = nullptr;
    open = 0;
}

int32_t Color_Camera_Control::Set_Int_Setting(uint32_t id, int32_t value) {
    if (open == 0) return Color_Camera_Command_List::Ok;
    list.Reset();
    list.Add_Int(id, value);
    return list.Send(device);
}

int32_t Color_Camera_Control::Set_Float_Setting(uint32_t id, float value) {
    if (open == 0) return Color_Camera_Command_List::Ok;
    list.Reset();
    list.Add_Float(id, value);
    return list.Send(device);
}

// Three sends run one after another, so with the default time-out of 2000 ms a silent device can
// hold the caller for about 6 seconds.
void Color_Camera_Control::Set_Auto_Exposure(bool automatic) {
    if (open == 0) return;
    Set_Int_Setting(Setting_Auto_Exposure, automatic ? 1 : 0);
    Set_Int_Setting(Setting_Exposure_Mode, automatic ? 0 : 3);
    Set_Float_Setting(Setting_Frame_Interval, 30.0f);
}

void Color_Camera_Control::Set_Exposure(float value) {
    if (open == 0) return;
    Set_Float_Setting(Setting_Exposure, value);
}
