// Stream-enable matrix and packet preparation of Sensor_Base.

#include "Sensor_Base.h"

#include <QIODevice>

namespace {

// Guards direct array indexing. Arguments come as stream, destination, while the matrix is indexed
// the other way round, [destination][stream].
bool Valid_Entry(int stream, int destination) {
    return stream >= 0 && stream < Stream_Type_Count && destination >= 0 && destination < Stream_Destination_Count;
}

}  // namespace

// ---- enable matrix -------------------------------------------------------------------------------

void Sensor_Base::Set_Stream_Enabled(int stream, int destination, bool enabled, bool derive) {
    if (!Valid_Entry(stream, destination)) return;
    // Stays held through the calls below, which lock again on the same thread: the derivation
    // calls back into this method and Send_Stream_Control takes Lock itself. Lock therefore has to
    // be recursive.
    QMutexLocker guard(&Lock);
    Stream_Enable_Matrix[destination][stream] = enabled;
    // Derived entries are written with derive false, which stops endless recursion and a network
    // packet for each of them.
    if (!derive) return;
    Derive_Stream_Requirements();
    // Comes after the derivation so that the remote side receives the requested and the derived
    // entries together.
    if (Is_Remote && Remote_Device != nullptr) Send_Stream_Control();
}

// Works out which streams the requested ones depend on and records them under Destination_Derived,
// apart from the direct requests. It reads the matrix without locking and relies on
// Set_Stream_Enabled holding Lock.
void Sensor_Base::Derive_Stream_Requirements() {
    bool points_wanted = Is_Stream_Enabled_Anywhere(zStream_Points);
    const bool bodies_wanted = Is_Stream_Enabled_Anywhere(zStream_Bodies);
    bool color_needed = false;
    bool ir_needed = false;
    // Bodies need points and one image: colour if the sensor has it, otherwise infrared. A bodies
    // request on a colour sensor thus marks colour, depth and points.
    if (bodies_wanted) {
        points_wanted = true;
        color_needed = Has_Color;
        if (!Has_Color) ir_needed = Has_IR;
    }
    if (Markers_On_Color && Has_Color && !color_needed) {
        color_needed = true;
    } else if (Markers_On_IR && Has_IR) {
        ir_needed = true;
    }
    const bool stream6_needed = Has_Fourth && (Depth.Flag_B || IR.Flag_A);

    // Pairs each stream with its condition. A request for points marks depth only, while bodies
    // mark depth and points.
    const struct {
        int stream;
        bool needed;
    } needs[] = {{zStream_Color, color_needed},
                 {zStream_IR, ir_needed},
                 {zStream_Depth, points_wanted},
                 {zStream_Points, bodies_wanted},
                 {zStream_Six, stream6_needed}};
    for (const auto& need : needs) {
        // Only switches entries on; a condition that is false leaves the entry as it was.
        if (need.needed) Set_Stream_Enabled(need.stream, Destination_Derived, true, false);
    }
}

bool Sensor_Base::Is_Stream_Enabled(int stream, int destination) {
    if (!Valid_Entry(stream, destination)) return false;
    QMutexLocker guard(&Lock);
    return Stream_Enable_Matrix[destination][stream];
}

bool Sensor_Base::Is_Stream_Enabled_Anywhere(int stream) const {
    // The 0 merely stands in for a destination, as only the stream needs checking here; the loop
    // supplies destinations within range, the derived one included.
    if (!Valid_Entry(stream, 0)) return false;
    for (int destination = 0; destination < Stream_Destination_Count; ++destination) {
        if (Stream_Enable_Matrix[destination][stream]) return true;
    }
    return false;
}

bool Sensor_Base::Is_Stream_Enabled_For_Network(int stream) const {
    if (!Valid_Entry(stream, Destination_Network)) return false;
    return Stream_Enable_Matrix[Destination_Network][stream];
}

// Setting null stops control packets, as Send_Stream_Control checks the pointer before each write.
void Sensor_Base::Set_Remote_Device(QIODevice* device) { Remote_Device = device; }

void Sensor_Base::Send_Stream_Control() {
    if (!Is_Remote || Remote_Device == nullptr) return;
    // Keeps the matrix from changing while it is written. The whole matrix goes out each time, so
    // the receiver needs no earlier packet to make sense of it.
    QMutexLocker guard(&Lock);
    Packets.Write_Control_Packet(Remote_Device, Sensor_ID, Stream_Enable_Matrix);
}

// ---- packets ---------------------------------------------------------------------------------------

void Sensor_Base::Prepare_Points_Packet(int points_slot) {
    const Points_Buffer& points = Points_Ring[points_slot];
    const uint8_t* texture = nullptr;
    int width = 0;
    int height = 0;
    // The geometry comes from the ring slot, the texture from the current image buffers. An
    // unlisted stream leaves a null texture of size 0 by 0.
    switch (Points.Texture_Stream) {
        case zStream_Color: texture = Color.RGB; width = Color.Width; height = Color.Height; break;
        case zStream_IR: texture = IR.RGB; width = IR.Width; height = IR.Height; break;
        case zStream_Depth: texture = Depth.RGB; width = Depth.Width; height = Depth.Height; break;
        default: break;
    }
    // The vectors are passed as a flat float array. The test for empty is needed because front()
    // on an empty vector is undefined.
    const float* directions =
        points.Direction_Vectors.empty() ? nullptr : &points.Direction_Vectors.front()[0];
    // Down while the packet is rewritten and up again only when it is complete; the request is
    // cleared before that.
    Ready_Points = false;
    Packets.Create_Packet_Points(&Packet_Points, Codec_Color, Codec_Points, JPEG_Quality, Sensor_ID, points.Timestamp,
                                 points.XYZ, points.UVs, texture, points.Width, points.Height, width, height,
                                 Depth.FPS, directions, points.Processing_Time);
    Request_Points = false;
    Ready_Points = true;
}

void Sensor_Base::Build_Default_UVs(int width, int height) {
    const int count = width * height;
    // An empty size leaves an existing array and its count as they are.
    if (count <= 0) return;
    // Only the pixel count decides on reallocation: going from 640x480 to 480x640 reuses the
    // array, and the loops below rewrite all the values in either case.
    if (Default_UVs == nullptr || Default_UVs_Count != count) {
        delete[] Default_UVs;
        Default_UVs = new float[static_cast<size_t>(count) * 2];
        Default_UVs_Count = count;
    }
    const bool mirrored = Type == 12;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* uv = Default_UVs + 2 * (static_cast<size_t>(y) * width + x);
            // With width 640, x = 639 gives 0.9984, or 0.0016 when mirrored. Mirrored values run
            // from 1 at the left edge down to 1/width.
            uv[0] = mirrored ? static_cast<float>(width - x) / width : static_cast<float>(x) / width;
            uv[1] = static_cast<float>(y) / height;
        }
    }
}

void Sensor_Base::Prepare_zRGBD_Packet(int points_slot, int color_slot, int ir_slot, int depth_slot) {
    const Points_Buffer& points = Points_Ring[points_slot];
    // Infrared with its own UVs is the fallback texture; a colour sensor uses the UVs stored with
    // the points, since texture and UVs must belong together.
    const uint8_t* texture = IR.RGB;
    int texture_width = IR.Width;
    int texture_height = IR.Height;
    const float* uvs = IR_UVs;
    if (Has_Color) {
        texture = Color.RGB;
        texture_width = Color.Width;
        texture_height = Color.Height;
        uvs = points.UVs;
    }

    const int image_width = points.Width;
    const int image_height = zRGBD_Coder.Image_Height(points.Height);
    // Leaves before any flag is touched, so the request stays pending until a slot with points
    // arrives.
    if (image_width <= 0 || points.Height <= 0) return;
    // Three bytes per pixel. The width and height are compared separately because both describe
    // the layout of the image.
    if (zRGBD_Image == nullptr || image_width != zRGBD_Image_Width || image_height != zRGBD_Image_Height) {
        delete[] zRGBD_Image;
        zRGBD_Image = new uint8_t[static_cast<size_t>(image_width) * image_height * 3];
        zRGBD_Image_Width = image_width;
        zRGBD_Image_Height = image_height;
    }

    // A negative slot means that no ring entry is given; depth then comes from the current buffer,
    // and the processing times below are reported as 0.
    const Depth_Buffer* depth = depth_slot >= 0 ? &Depth_Ring[depth_slot] : &Depth;
    if (uvs == nullptr) {
        Build_Default_UVs(depth->Width, depth->Height);
        // Default UVs are built for the depth image and fit only if there is one pair per point.
        // Depth 640x480 with points 320x240 gives 307200 against 76800, so uvs stays null.
        if (Default_UVs_Count == points.Width * points.Height) uvs = Default_UVs;
    }
    const float color_ms = color_slot >= 0 ? Color_Ring[color_slot].Processing_Time : 0.0f;
    const float ir_ms = ir_slot >= 0 ? IR_Ring[ir_slot].Processing_Time : 0.0f;
    const float depth_ms = depth_slot >= 0 ? Depth_Ring[depth_slot].Processing_Time : 0.0f;

    Ready_zRGBD = false;
    Packets.Create_Packet_zRGBD(&zRGBD_Coder, zRGBD_Image, &Packet_zRGBD, Codec_zRGBD, JPEG_Quality, Sensor_ID,
                                points.Timestamp, depth->FPS, points.XYZ, uvs, points.Width, points.Height, texture,
                                texture_width, texture_height, color_ms, ir_ms, depth_ms, depth_ms);
    Request_zRGBD = false;
    Ready_zRGBD = true;
}
