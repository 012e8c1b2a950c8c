// The sensor's data members as a host compiled against the declaration reads them: every
// member of the host's view in declaration order with nothing between them, and the members
// added for the plug-ins' own use after all of them.

#include <gtest/gtest.h>

#include <QThread>

#include <vector>

#include "Deviceless_Sensor.h"
#include "Member_Layout.h"

using tarnel_test::Member_Place;

TEST(SensorBaseLayout, HostViewMembersInOrderAndAddedMembersAfterThem) {
    Deviceless_Sensor sensor;
    const Sensor_Base& s = sensor;
#define M(member) TARNEL_MEMBER_PLACE(s, member)
    const std::vector<Member_Place> host_view = {
        M(Timer), M(Active), M(Backend_Pointer), M(Backend_Value), M(Backend_Flag_1), M(Backend_Flag_2),
        M(Backend_Flag_3), M(Drop_Warnings), M(Lock), M(Flag_After_Lock), M(Transform), M(Value_After_Transform),
        M(Calibration), M(Calibration_Refresh), M(Backend_Flag_5), M(Constructor_Flag), M(Stop_Requested),
        M(Backend_Value_2), M(Stream_Choices), M(Backend_Value_3), M(Sensor_ID), M(Device_Index), M(Name),
        M(Device_Name), M(Type), M(Backend_Value_4), M(Initialized), M(Is_Remote), M(Backend_Flag_6),
        M(Backend_Flag_7), M(Capture_Flag), M(Has_Color), M(Has_IR), M(Has_Depth), M(Has_Fourth), M(Backend_Flag_8),
        M(Backend_Flag_9), M(Backend_Flag_10), M(Stream_Enable_Matrix), M(Requested_Color), M(Requested_IR),
        M(Requested_Depth), M(Extra_Resolutions), M(Settings), M(Max_FPS_Color), M(Max_FPS_IR), M(Max_FPS_Depth),
        M(FPS_History_Length), M(Color_Fps_History), M(IR_Fps_History), M(Depth_Fps_History), M(Bodies_Fps_History),
        M(Points_Fps_History), M(Buffer_Lock), M(Free_Color), M(Free_IR), M(Free_Depth), M(Free_Points),
        M(Free_Bodies), M(Flag_After_Free_Lists), M(Color), M(Color_Ring), M(IR), M(IR_Ring), M(Depth),
        M(Depth_Ring), M(Points), M(Points_Ring), M(Bodies), M(Bodies_Ring), M(Previous_Sensor_Bodies),
        M(Previous_Bodies_From_2D), M(Face_Hint_Lock), M(Neck_Points_2D), M(Head_Points_2D), M(Faces),
        M(Default_UVs), M(Default_UVs_Count), M(Leg_Synthesis_Mode), M(Check_Bones), M(Fill_Missing_Joints),
        M(Max_Bodies), M(Body_Value), M(Body_Colors), M(Segmentation_On), M(Body_Statistics_Rows), M(Segmentation),
        M(Deep_Job_Flag), M(Deep_Lock), M(Deep_Value), M(Deep_Time), M(GPU_Is_RTX), M(CPU_Has_AVX2),
        M(Deep_Body_Engine), M(Deep_Face_Engine), M(Deep_Third_Engine), M(Use_Bodies_From_2D),
        M(Use_Deep_Bodies_3D), M(Blend_Deep_Confidences), M(Correct_Left_Right), M(Deep_Detector),
        M(Deep_Setting_A), M(Deep_Setting_B), M(Deep_Bodies), M(Flip_History), M(Deep_Faces), M(Face_Detector),
        M(Face_Detection_On), M(Face_Flag), M(Marker_Length_Mode), M(Marker_Sample_Mode), M(Marker_Mode),
        M(Marker_Request_Pending), M(Board_On_Color), M(Board_On_IR), M(Board_Interval), M(Markers_On_Color),
        M(Markers_On_IR), M(Board_Request_Color), M(Board_Request_IR), M(IR_Is_8Bit), M(Marker_Thread),
        M(Marker_Detector), M(Marker_Board_Settings), M(IR_Markers), M(Color_Markers), M(Prev_IR_Markers),
        M(Prev_Color_Markers), M(IR_Board), M(Color_Board), M(Marker_Flag), M(Random_Points),
        M(Marker_Sample_Points), M(Movie_Recorder), M(Movie_On), M(TVX_Recorder), M(TVX_On), M(TVX_Texture_Choice),
        M(TVX_Store_UVs), M(TVX_Alt_Color), M(TVX_Flag), M(Packets), M(Codec_Color), M(Codec_Depth),
        M(Codec_Points), M(Codec_zRGBD), M(JPEG_Quality), M(Points_As_zRGBD), M(zRGBD_Coder), M(IR_UVs),
        M(zRGBD_Image), M(zRGBD_Image_Width), M(zRGBD_Image_Height), M(Packet_Color), M(Packet_IR), M(Packet_Depth),
        M(Packet_Points), M(Packet_zRGBD), M(Request_Color), M(Request_IR), M(Request_Depth), M(Request_Points),
        M(Request_zRGBD), M(Ready_Color), M(Ready_IR), M(Ready_Depth), M(Ready_Points), M(Ready_zRGBD),
        M(Packet_Byte), M(Packet_Reserved),
    };
    const std::vector<Member_Place> added = {
        M(Body_Lock), M(Color_View_Mirrored), M(IR_View_Mirrored), M(Points_Slot_Filling),
    };
#undef M
    const size_t end = tarnel_test::Expect_Packed_In_Order(host_view, sizeof(QThread));
    tarnel_test::Expect_All_After(added, end);
}
