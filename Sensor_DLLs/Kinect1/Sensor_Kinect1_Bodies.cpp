// Sensor_Kinect1: skeleton frames to bodies.

#include "Device_Common.h"
#include "Kinect1_Skeleton.h"
#include "Sensor_Kinect1.h"

// Turns one skeleton frame into a list of body records and an 8-bit map of which depth pixel
// belongs to which record. Process_Skeleton_Frame counts the tracked slots, clears the map, then
// marks and converts each tracked skeleton before handing the list on. Mark_Body_Pixels relies on
// the player numbers of the last depth frame, where slot 0 appears as player 1, so depth has to be
// read first. With slots 1 and 4 tracked, players 2 and 5 become map values 0 and 1.
void Sensor_Kinect1::Mark_Body_Pixels(int slot, int record) {
    const int count = Depth.Width * Depth.Height;
    if (Bodies.Image.total() != static_cast<std::size_t>(count)) return;
    std::uint8_t* map = Bodies.Image.data;
    for (int i = 0; i < count; ++i) {
        if (Player_At(i) == slot + 1) map[i] = static_cast<std::uint8_t>(record);
    }
}

bool Sensor_Kinect1::Process_Skeleton_Frame() {
    if (!Is_Stream_Enabled_Anywhere(zStream_Bodies) || Device == nullptr) return false;
    const double start = Timer.Get_Time(Perf_Timer::Milliseconds);
    kinect1::Skeleton_Frame frame;
    if (kinect1::Failed(Device->Get_Next_Skeleton_Frame(0, &frame))) return false;
    const double host = Color_Timer.Get_Time();
    // Color_Timer is also the host clock of Image_Time, so bodies share a time base with colour
    // and IR.
    Bodies.Timestamp = Timestamp_Mode == 1 ? Clock.Stamp(Kinect1_Clock::Bodies, host, frame.timestamp) : host;
    const kinect1::Vector4& f = frame.floor_clip_plane;
    const kinect1::Vector4& g = frame.normal_to_gravity;
    const float floor[4] = {f.x, f.y, f.z, f.w}, gravity[4] = {g.x, g.y, g.z, g.w};
    std::copy(floor, floor + 4, Floor_Clip_Plane);
    std::copy(gravity, gravity + 4, Gravity_Normal);

    int count = 0;
    // This test has to match the one in the loop below, because the count sizes the vector that j
    // indexes.
    for (const kinect1::Skeleton_Data& s : frame.skeletons) count += s.tracking_state != kinect1::Skeleton_Not_Tracked;
    // Every frame starts from an empty map, so no pixel keeps a body that has left or moved.
    if (Depth.Width > 0 && Depth.Height > 0) {
        if (Bodies.Image.rows != Depth.Height || Bodies.Image.cols != Depth.Width) {
            Bodies.Image.create(Depth.Height, Depth.Width, CV_8UC1);
        }
        // 255 stands for no body, since 0 is already the first record.
        Bodies.Image.setTo(255);
    }
    if (count == 0) {
        Internal_On_Bodies(QVector<zBody_raw>());
        return true;
    }
    QVector<zBody_raw> bodies(count);
    Kinect1_Skeleton_Frame_Info info;
    info.depth_code = Depth_Code;
    info.color_code = Color_Code;
    info.depth_width = Depth.Width;
    info.depth_height = Depth.Height;
    info.color_width = Color.Width;
    info.color_height = Color.Height;
    info.timestamp = Bodies.Timestamp;
    int j = 0;
    for (int slot = 0; slot < kinect1::Skeleton_Slots; ++slot) {
        const kinect1::Skeleton_Data& s = frame.skeletons[slot];
        if (s.tracking_state == kinect1::Skeleton_Not_Tracked) continue;
        Mark_Body_Pixels(slot, j);
        // Bones is reused between skeletons, so after a failure it is reset rather than left with
        // another body's rotations.
        if (kinect1::Failed(kinect1::Skeleton_Bone_Orientations(&s, Bones))) {
            // No orientations (a position-only skeleton): the head tip goes straight up.
            for (kinect1::Bone_Orientation& bone : Bones) bone = kinect1::Bone_Orientation();
        }
        Kinect1_Convert_Skeleton(s, Bones, info, bodies[j]);
        ++j;
    }
    Bodies.Processing_Time = static_cast<float>(Timer.Get_Time(Perf_Timer::Milliseconds) - start);
    Internal_On_Bodies(bodies);
    return true;
}
