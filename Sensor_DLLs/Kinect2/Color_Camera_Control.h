#pragma once
// The colour-camera settings connection of a Kinect v2: the device-control library's device
// and one command list reused for every setting. While closed every setting is ignored.

#include <cstdint>

#include "Color_Camera_Command_List.h"

class Color_Camera_Control {
public:
    Color_Camera_Control() = default;
    ~Color_Camera_Control();
    Color_Camera_Control(const Color_Camera_Control&) = delete;
    Color_Camera_Control& operator=(const Color_Camera_Control&) = delete;

    bool Open();
    void Close();
    bool Is_Open() const { return open != 0; }

    // Each sends a list of its own; the result of the last send (0 when it completed, also 0
    // when closed and nothing was sent).
    int32_t Set_Int_Setting(uint32_t id, int32_t value);
    int32_t Set_Float_Setting(uint32_t id, float value);
    // Settings 25, 0 and 82 in three lists.
    void Set_Auto_Exposure(bool automatic);
    void Set_Exposure(float value);

    Color_Camera_Command_List& List() { return list; }

private:
    Kinect2_Device* device = nullptr;
    int open = 0;
    Color_Camera_Command_List list;
};
