// Frame handlers, rings and the nearest-timestamp search of Sensor_Base.

#include "Sensor_Base.h"

#include <cfloat>
#include <cmath>

#include "Body_Segmentation.h"
#include "Deep_Detector_Job.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Plugin_Globals.h"
#include "Sensor_Base_Bodies_Lock.h"
#include "TVX_Writer.h"
#include "recorder_TVX.h"
#include "recorder_movie.h"
#include "zDeep_Detector.h"
#include "zLogger.h"

// ---- free lists ------------------------------------------------------------------------------------

QList<int>* Sensor_Base::Free_List(int stream) {
    // Streams without a ring yield null, which the callers test before they lock and use the list.
    switch (stream) {
        case zStream_Color: return &Free_Color;
        case zStream_IR: return &Free_IR;
        case zStream_Depth: return &Free_Depth;
        case zStream_Points: return &Free_Points;
        case zStream_Bodies: return &Free_Bodies;
        default: return nullptr;
    }
}

// Slots are taken from the front and returned at the back, so the one that has been free longest
// is reused first. A taken slot stays off the list until Return_Buffer gets its index; -1 means
// that none is free or the stream has no ring.
int Sensor_Base::Take_Free_Buffer(zStreamType type) {
    QList<int>* list = Free_List(type);
    if (list == nullptr) return -1;
    QMutexLocker guard(&Buffer_Lock);
    if (list->isEmpty()) return -1;
    const int index = list->takeFirst();
    // Set under the same lock as the removal. Otherwise the floor alignment could find the slot
    // off the free list but unmarked, and copy a grid that is still being written.
    if (type == zStream_Points) Points_Slot_Filling = index;
    return index;
}

void Sensor_Base::Return_Buffer(zStreamType type, int index) {
    QList<int>* list = Free_List(type);
    if (list == nullptr || index < 0 || index >= Sensor_Ring_Size) return;
    QMutexLocker guard(&Buffer_Lock);
    // A second return of the same index is ignored. A duplicate entry would let two frames take
    // the same slot.
    if (!list->contains(index)) list->append(index);
}

// ---- nearest-timestamp search ------------------------------------------------------------------

double Sensor_Base::Slot_Timestamp(int stream, int index) const {
    // Does no range check: index must lie within the ring, and every other stream value reads the
    // bodies ring.
    switch (stream) {
        case zStream_Color: return Color_Ring[index].Timestamp;
        case zStream_IR: return IR_Ring[index].Timestamp;
        case zStream_Depth: return Depth_Ring[index].Timestamp;
        case zStream_Points: return Points_Ring[index].Timestamp;
        default: return Bodies_Ring[index].Timestamp;
    }
}

// Returns the slot nearest in time, earlier or later, or -1 when none passes the filter. For a
// wanted time of 10.00, slots at 9.98 and 10.03 give the one at 9.98; on a tie the lower index
// wins. The lock is taken anew for each slot and the result is not reserved, so it describes the
// moment of the search.
int Sensor_Base::Internal_Find_Buffer_With_Closest_Timestamp(zStreamType stream, double desired_timestamp,
                                                              zBuffer_type buffer_type) {
    QList<int>* list = Free_List(stream);
    if (list == nullptr) return -1;
    int result = -1;
    double best = DBL_MAX;
    for (int index = 0; index < Sensor_Ring_Size; ++index) {
        QMutexLocker guard(&Buffer_Lock);
        const bool is_free = list->contains(index);
        if ((buffer_type == zBuffer_Free && !is_free) || (buffer_type == zBuffer_In_Use && is_free)) continue;
        const double distance = std::fabs(desired_timestamp - Slot_Timestamp(stream, index));
        if (distance < best) {
            best = distance;
            result = index;
        }
    }
    return result;
}

// ---- shared steps ---------------------------------------------------------------------------------

void Sensor_Base::Measure_FPS(float& fps, double timestamp, double previous_timestamp, int cap,
                              std::deque<float>& history) {
    if (Is_Remote) return;
    QMutexLocker guard(&Lock);
    const double dt = timestamp - previous_timestamp;
    // A gap of 0.04 gives 25. Equal timestamps would divide by zero, so the previous rate is kept
    // and enters the history again.
    if (dt != 0.0) fps = static_cast<float>(1.0 / dt);
    // A timestamp that runs backwards gives a negative rate, which becomes 0; the cap then limits
    // very short gaps, for example 100 to a cap of 30.
    if (fps < 0.0f || std::isnan(fps)) fps = 0.0f;
    if (fps > static_cast<float>(cap)) fps = static_cast<float>(cap);
    history.push_back(fps);
    while (static_cast<int>(history.size()) > FPS_History_Length) history.pop_front();
}

void Sensor_Base::Announce_Drop(const char* stream_name) {
    if (Drop_Warnings && Global_Logger != nullptr) {
        Global_Logger->Print(2, "Dropped %s frame, no free internal buffer available\n", stream_name);
    }
}

namespace {

// Takes a free slot of `ring` and copies `current` into it. Returns the slot, or -1 when the
// ring is full or the frame cannot be stored (an oversize frame goes back to the free list
// instead of being announced with the slot's previous contents).
template <typename Buffer>
int Store_In_Ring(Sensor_Base& sensor, zStreamType stream, Buffer* ring, const Buffer& current) {
    const int index = sensor.Take_Free_Buffer(stream);
    if (index < 0) return -1;
    const bool stored = ring[index].Copy_From(current);
    if (stream == zStream_Points) {
        // Reached whether or not the copy succeeded, and only once it has ended: from here the
        // floor alignment may read the slot. Clearing the mark earlier would expose a half-written
        // grid.
        QMutexLocker guard(&sensor.Buffer_Lock);
        sensor.Points_Slot_Filling = -1;
    }
    if (!stored) {
        sensor.Return_Buffer(stream, index);
        return -1;
    }
    // The slot stays off the free list on success. It is in use from now on, until its receiver
    // hands it back through Return_Buffer.
    return index;
}

}  // namespace

void Sensor_Base::Hand_Image_To_Deep_Detector(uint8_t* image, int width, int height, bool infrared,
                                              double timestamp) {
    Deep_Detector_Job job;
    // The image remains the sensor's own memory; the job only points to it and must not free it.
    job.owns_buffers = false;
    job.image = image;
    job.width = width;
    job.height = height;
    job.infrared = infrared;
    job.mirror_mode = 1;
    job.timestamp = timestamp;
    job.sensor_id = Sensor_ID;
    job.sensor_type = Type;
    const cml::matrix44f_c transform = Get_Transform();
    // The 16 matrix values are copied, so a later change of the sensor's pose does not alter this
    // job. The calibration, in contrast, is passed by address.
    std::copy(transform.data(), transform.data() + 16, job.transform);
    job.calibration = &Calibration;
    // Deep_Lock covers only the hand-over; the pose has been fetched before it is taken.
    QMutexLocker guard(&Deep_Lock);
    Deep_Detector->Add_Frame(job);
}

void Sensor_Base::Hand_Points_To_Deep_Detector() {
    Deep_Detector_Job job;
    job.owns_buffers = false;
    // Colour wins over infrared, and the job carries the time of the chosen image, not that of the
    // points. With neither stream the job keeps its default image and time.
    if (Has_Color) {
        job.image = Color.RGB;
        job.width = Color.Width;
        job.height = Color.Height;
        job.timestamp = Color.Timestamp;
    } else if (Has_IR) {
        job.image = IR.RGB;
        job.width = IR.Width;
        job.height = IR.Height;
        job.timestamp = IR.Timestamp;
        job.infrared = true;
    }
    job.mirror_mode = Deep_Setting_A;
    job.negate_x_mode = Deep_Setting_B;
    job.points = Points.XYZ;
    job.uvs = Points.UVs;
    job.points_width = Points.Width;
    job.points_height = Points.Height;
    job.sensor_id = Sensor_ID;
    job.sensor_type = Type;
    {
        // The block ends the list lock as soon as the bodies are copied, so it is never held
        // together with Deep_Lock.
        QMutexLocker body_guard(&Body_Lists_Lock(*this));
        job.sensor_bodies = Bodies.Merged_Bodies;
    }
    const cml::matrix44f_c transform = Get_Transform();
    std::copy(transform.data(), transform.data() + 16, job.transform);
    job.calibration = &Calibration;
    QMutexLocker guard(&Deep_Lock);
    Deep_Detector->Add_Frame(job);
}

// The marker lists are stored by the detector's result slot on the owner's thread; both sides
// work on them under Lock. The tracking itself runs on the detector's thread.
void Sensor_Base::Track_Stored_Markers(QVector<zAruco_Marker>& markers, QVector<zAruco_Marker>& previous) {
    QMutexLocker guard(&Lock);
    // An empty list leaves previous untouched, so the last markers seen are still there to track
    // against after frames without a detection.
    if (markers.isEmpty()) return;
    Marker_Detector_Aruco* detector = Marker_Detector;
    // Lock stays held during the wait, so nothing run on the detector's thread may wait for it.
    // The lambda can capture the lists by reference only because this call does not return before
    // the tracking is done.
    Run_On_Detector_And_Wait(detector, [detector, &markers, &previous] { detector->Track_Markers(markers, previous); });
    previous = markers;
}

// ---- colour, infrared and depth handlers --------------------------------------------------------

void Sensor_Base::Internal_On_Color() {
    // Every step below works on the current Color record; only the final signal uses a ring slot.
    // A call that cannot enter the scope leaves without touching any state, the previous timestamp
    // included.
    Handler_Scope scope(*this);
    if (!scope.Entered()) return;
    Measure_FPS(Color.FPS, Color.Timestamp, Color.Previous_Timestamp, Max_FPS_Color, Color_Fps_History);

    if (Face_Detection_On && Face_Detector != nullptr && !Bodies.Sensor_Bodies.isEmpty()) Detect_Faces(false);
    if (Marker_Detector != nullptr && Markers_On_Color) Track_Stored_Markers(Color_Markers, Prev_Color_Markers);
    // Only for sensors without depth: otherwise the points handler feeds the movie, and frames
    // would be added from both places.
    if (!Has_Depth && !Is_Remote && Movie_On && Movie_Recorder != nullptr) {
        Movie_Recorder->Add_Frame(Color.RGB, Color.Width, Color.Height, nullptr, 0, 0, Color.Timestamp);
    }
    // Type 15 gets here whatever streams are enabled. Other types need the body stream and no
    // depth, since with depth the detector is fed from the points handler.
    if (Deep_Detector != nullptr && (Type == 15 || (Is_Stream_Enabled_Anywhere(zStream_Bodies) && !Has_Depth))) {
        Hand_Image_To_Deep_Detector(Color.RGB, Color.Width, Color.Height, false, Color.Timestamp);
    }
    if (!Is_Remote && Is_Stream_Enabled_For_Network(zStream_Color) && Request_Color && JPEG_Quality > 0) {
        // Ready_Color is false while the packet is being rebuilt and true again once it is
        // complete. Each request is used up by one packet, so further frames build none until
        // Request_Color is set again.
        Ready_Color = false;
        Packets.Create_Packet_Color(&Packet_Color, Codec_Color, JPEG_Quality, Sensor_ID, Color.Timestamp, Color.RGB,
                                    Color.Width, Color.Height, Color.FPS, Color.Processing_Time);
        Request_Color = false;
        Ready_Color = true;
    }

    const int index = Store_In_Ring(*this, zStream_Color, Color_Ring, Color);
    if (index >= 0) {
        const Color_Buffer& slot = Color_Ring[index];
        // Passes the slot's pointers, not those of Color: the current record is refilled by the
        // next frame, while the slot keeps its contents until it is returned.
        emit ToGUI_New_Color(Sensor_ID, index, slot.Timestamp, slot.RGB, slot.Width, slot.Height,
                             slot.Processing_Time);
    } else {
        Announce_Drop("color");
    }
    // Comes last because Measure_FPS needs the old value. It also runs after a dropped frame, so
    // the rate counts arriving frames, not announced ones.
    Color.Previous_Timestamp = Color.Timestamp;
}

// Follows the same order as the colour handler. Face detection reads IR.Raw here, while the movie,
// the deep detector, the packet and the signal use IR.RGB.
void Sensor_Base::Internal_On_IR() {
    Handler_Scope scope(*this);
    if (!scope.Entered()) return;
    Measure_FPS(IR.FPS, IR.Timestamp, IR.Previous_Timestamp, Max_FPS_IR, IR_Fps_History);

    if (Face_Detection_On && Face_Detector != nullptr && !Bodies.Sensor_Bodies.isEmpty()) Detect_Faces(true);
    if (Marker_Detector != nullptr && Markers_On_IR) Track_Stored_Markers(IR_Markers, Prev_IR_Markers);
    if (!Has_Depth && !Is_Remote && Movie_On && Movie_Recorder != nullptr) {
        Movie_Recorder->Add_Frame(IR.RGB, IR.Width, IR.Height, nullptr, 0, 0, IR.Timestamp);
    }
    if (Deep_Detector != nullptr && Is_Stream_Enabled_Anywhere(zStream_Bodies) && !Has_Depth) {
        Hand_Image_To_Deep_Detector(IR.RGB, IR.Width, IR.Height, true, IR.Timestamp);
    }
    if (!Is_Remote && Is_Stream_Enabled_For_Network(zStream_IR) && Request_IR && JPEG_Quality > 0) {
        // Same handshake as for colour: not ready while the packet is written, and one packet per
        // request.
        Ready_IR = false;
        Packets.Create_Packet_IR(&Packet_IR, Codec_Color, JPEG_Quality, Sensor_ID, IR.Timestamp, IR.RGB, IR.Width,
                                 IR.Height, IR.FPS, IR.Processing_Time);
        Request_IR = false;
        Ready_IR = true;
    }

    const int index = Store_In_Ring(*this, zStream_IR, IR_Ring, IR);
    if (index >= 0) {
        const IR_Buffer& slot = IR_Ring[index];
        emit ToGUI_New_IR(Sensor_ID, index, slot.Timestamp, slot.RGB, slot.Width, slot.Height, slot.Processing_Time);
    } else {
        Announce_Drop("Infrared");
    }
    IR.Previous_Timestamp = IR.Timestamp;
}

// Feeds no movie, marker or deep detector itself; for sensors with depth the movie and detector
// frames come from the points handler.
void Sensor_Base::Internal_On_Depth() {
    Handler_Scope scope(*this);
    if (!scope.Entered()) return;
    Measure_FPS(Depth.FPS, Depth.Timestamp, Depth.Previous_Timestamp, Max_FPS_Depth, Depth_Fps_History);

    if (!Is_Remote && Is_Stream_Enabled_For_Network(zStream_Depth) && Request_Depth && JPEG_Quality > 0) {
        Ready_Depth = false;
        Packets.Create_Packet_Depth(&Packet_Depth, Codec_Color, Codec_Depth, JPEG_Quality, Sensor_ID, Depth.Timestamp,
                                    Depth.RGB, nullptr, Depth.Width, Depth.Height, Depth.FPS, Depth.Processing_Time);
        Request_Depth = false;
        Ready_Depth = true;
    }
    // Counts before the ring is tried, so frames dropped for lack of a slot are included.
    Depth.Frame_Counter += 1;

    const int index = Store_In_Ring(*this, zStream_Depth, Depth_Ring, Depth);
    if (index >= 0) {
        const Depth_Buffer& slot = Depth_Ring[index];
        emit ToGUI_New_Depth(Sensor_ID, index, slot.Timestamp, slot.RGB, slot.Raw, slot.Width, slot.Height,
                             slot.Processing_Time);
    } else {
        Announce_Drop("Depth");
    }
    Depth.Previous_Timestamp = Depth.Timestamp;
}

// ---- points handler -----------------------------------------------------------------------------

void Sensor_Base::Internal_On_Points() {
    Handler_Scope scope(*this);
    if (!scope.Entered()) return;
    Measure_FPS(Points.FPS, Points.Timestamp, Points.Previous_Timestamp, Max_FPS_Depth, Points_Fps_History);
    // Must precede the ring copy, so that the slot and everything fed from it below get the
    // cropped points.
    Points.Apply_Crop();

    const int slot = Store_In_Ring(*this, zStream_Points, Points_Ring, Points);
    // Without a slot the whole frame is skipped: no detector, segmentation, recorder, packet or
    // signal. Previous_Timestamp stays as it was too, so the next gap spans both frames, for
    // example 0.066 instead of 0.033.
    if (slot < 0) {
        Announce_Drop("points");
        return;
    }
    const double time = Points_Ring[slot].Timestamp;
    // Finds the partners nearest to this points frame among slots that are off the free list. Any
    // of the four results can be -1, and the methods that receive them have to handle that.
    const int c = Internal_Find_Buffer_With_Closest_Timestamp(zStream_Color, time, zBuffer_In_Use);
    const int i = Internal_Find_Buffer_With_Closest_Timestamp(zStream_IR, time, zBuffer_In_Use);
    const int d = Internal_Find_Buffer_With_Closest_Timestamp(zStream_Depth, time, zBuffer_In_Use);
    const int b = Internal_Find_Buffer_With_Closest_Timestamp(zStream_Bodies, time, zBuffer_In_Use);

    if (Deep_Detector != nullptr && Is_Stream_Enabled_Anywhere(zStream_Bodies)) Hand_Points_To_Deep_Detector();
    if (Segmentation_On && Segmentation != nullptr) Segment_Points(slot, c, i, b);
    if (!Is_Remote) {
        if (Movie_On && Movie_Recorder != nullptr) Add_Movie_Frame_From_Points();
        if (TVX_On && TVX_Recorder != nullptr) Add_TVX_Frame(slot, c, d);
        if (Is_Stream_Enabled_For_Network(zStream_Points) && JPEG_Quality > 0) {
            // The two packet forms exclude each other through Points_As_zRGBD, and each has its
            // own request flag.
            if (!Points_As_zRGBD && Request_Points) Prepare_Points_Packet(slot);
            if (Points_As_zRGBD && Request_zRGBD) Prepare_zRGBD_Packet(slot, c, i, d);
        }
    }
    Emit_Points(slot, c, i, d);
    Points.Previous_Timestamp = Points.Timestamp;
}

void Sensor_Base::Segment_Points(int points_slot, int color_slot, int ir_slot, int bodies_slot) {
    const uint8_t* image = nullptr;
    int width = 0;
    int height = 0;
    // Colour is preferred; infrared serves when colour is absent or has no slot in use. If neither
    // provides an image, nothing is segmented.
    if (Has_Color && color_slot >= 0) {
        image = Color_Ring[color_slot].RGB;
        width = Color_Ring[color_slot].Width;
        height = Color_Ring[color_slot].Height;
    } else if (Has_IR && ir_slot >= 0) {
        image = IR_Ring[ir_slot].RGB;
        width = IR_Ring[ir_slot].Width;
        height = IR_Ring[ir_slot].Height;
    }
    if (image == nullptr) return;
    QVector<zBody_raw> bodies;
    // Without a bodies slot the segmentation still runs, with an empty list. Otherwise the list is
    // copied under the lock, which is released before the segmentation starts.
    if (bodies_slot >= 0) {
        QMutexLocker body_guard(&Body_Lists_Lock(*this));
        bodies = Bodies_Ring[bodies_slot].Merged_Bodies;
    }
    const Points_Buffer& points = Points_Ring[points_slot];
    Segmentation->Segment_Points(static_cast<::Sensor_Type>(Type), points.XYZ, points.Width, points.Height, image,
                                 width, height, Type == 12, bodies, std::vector<zBody_2D>(), nullptr);
}

void Sensor_Base::Add_Movie_Frame_From_Points() {
    // Adds at most one image per points frame. Infrared is used only while colour has no size or
    // no measured rate, and a rate of 0 counts as not running.
    if (Color.Width != 0 && Color.Height != 0 && Color.FPS > 0.0f) {
        Movie_Recorder->Add_Frame(Color.RGB, Color.Width, Color.Height, nullptr, 0, 0, Color.Timestamp);
    } else if (IR.Width != 0 && IR.Height != 0 && IR.FPS > 0.0f) {
        Movie_Recorder->Add_Frame(IR.RGB, IR.Width, IR.Height, nullptr, 0, 0, IR.Timestamp);
    }
}

namespace {

// Borrowed pointers to the texture of one recorded frame. The defaults stand for a frame without
// texture.
struct Texture_Choice {
    const uint8_t* image = nullptr;
    int width = 0;
    int height = 0;
    double timestamp = 0.0;
    const float* uvs = nullptr;
};

}  // namespace

void Sensor_Base::Add_TVX_Frame(int points_slot, int color_slot, int depth_slot) {
    const Points_Buffer& points = Points_Ring[points_slot];
    Texture_Choice texture;
    // Takes the image from the current Color record but the UVs from the ring slot, so that they
    // belong to the points being recorded.
    const auto take_color = [&] { texture = {Color.RGB, Color.Width, Color.Height, Color.Timestamp, points.UVs}; };
    switch (Points.Texture_Stream) {
        case zStream_Color:
            // A choice from 0 to 6 uses the normal colour image even with TVX_Alt_Color set. With
            // a choice of 7, host type 2 records the Width2 by Height2 size without UVs, host type
            // 1 the normal image, and any other host no texture.
            if (TVX_Alt_Color && (TVX_Texture_Choice < 0 || TVX_Texture_Choice > 6)) {
                if (Host_App_Type == 2) {
                    texture = {Color.RGB, Color.Width2, Color.Height2, Color.Timestamp, nullptr};
                } else if (Host_App_Type == 1) {
                    take_color();
                }
            } else {
                take_color();
            }
            break;
        case zStream_IR: texture = {IR.RGB, IR.Width, IR.Height, IR.Timestamp, nullptr}; break;
        case 0: texture = {Depth.RGB, Depth.Width, Depth.Height, Depth.Timestamp, nullptr}; break;
        default: break;
    }

    QVector<zAruco_Marker> markers;
    zArUco_Board board;
    {
        // Copies the markers and board, then lets go of Lock before the list lock is taken below.
        // Convert_Bodies_2D_To_3D nests the two as list lock, then Lock; nesting them the other
        // way round here could deadlock.
        QMutexLocker guard(&Lock);
        if (Has_Color) {
            markers = Color_Markers;
            board = Color_Board;
        } else if (Has_IR) {
            markers = IR_Markers;
            board = IR_Board;
        }
    }
    // Slot -1 means that no partner frame was found; the recorder then gets null and a length of
    // 0.
    const uint8_t* encoded = color_slot >= 0 ? Color_Ring[color_slot].Encoded : nullptr;
    const uint32_t encoded_length = color_slot >= 0 ? static_cast<uint32_t>(Color_Ring[color_slot].Encoded_Length) : 0;
    const uint16_t* raw_depth = depth_slot >= 0 ? Depth_Ring[depth_slot].Raw : nullptr;
    const cml::matrix44f_c transform = Get_Transform();

    // Held across Add_Frame because the body image and the merged bodies are passed straight from
    // the shared record, not as copies.
    QMutexLocker body_guard(&Body_Lists_Lock(*this));
    TVX_Recorder->Add_Frame(Sensor_ID, transform.data(), texture.image, texture.width, texture.height, encoded,
                            encoded_length, texture.timestamp, points.XYZ, points.Width, points.Height,
                            points.Timestamp, 0.0, TVX_Store_UVs ? texture.uvs : nullptr,
                            Bodies.Image.empty() ? nullptr : Bodies.Image.data, Bodies.Merged_Bodies, Faces.Faces,
                            markers, board, raw_depth);
}

void Sensor_Base::Emit_Points(int points_slot, int color_slot, int ir_slot, int depth_slot) {
    Points_Buffer& points = Points_Ring[points_slot];
    int texture_slot = -1;
    BYTE* image = nullptr;
    int width = 0;
    int height = 0;
    // Uses the ring image when a slot was found, otherwise the current record's image. In that
    // case texture_slot is -1, so the receiver can tell that the image belongs to no slot.
    const auto choose = [&](int slot, BYTE* slot_image, int slot_width, int slot_height, BYTE* current_image,
                            int current_width, int current_height) {
        texture_slot = slot;
        image = slot >= 0 ? slot_image : current_image;
        width = slot >= 0 ? slot_width : current_width;
        height = slot >= 0 ? slot_height : current_height;
    };
    switch (Points.Texture_Stream) {
        // Texture stream 0 still sends the points, with a null image and a size of 0 by 0.
        case 0: break;
        case zStream_Color: {
            // Slot 0 only gives the reference something valid to bind to when color_slot is -1;
            // choose then ignores its values.
            const Color_Buffer& s = Color_Ring[color_slot < 0 ? 0 : color_slot];
            choose(color_slot, s.RGB, s.Width, s.Height, Color.RGB, Color.Width, Color.Height);
            break;
        }
        case zStream_IR: {
            const IR_Buffer& s = IR_Ring[ir_slot < 0 ? 0 : ir_slot];
            choose(ir_slot, s.RGB, s.Width, s.Height, IR.RGB, IR.Width, IR.Height);
            break;
        }
        case zStream_Depth: {
            const Depth_Buffer& s = Depth_Ring[depth_slot < 0 ? 0 : depth_slot];
            choose(depth_slot, s.RGB, s.Width, s.Height, Depth.RGB, Depth.Width, Depth.Height);
            break;
        }
        default: return;
    }
    emit ToGUI_New_Points(Sensor_ID, points_slot, texture_slot, points.Timestamp, points.XYZ, points.UVs, image,
                          points.Width, points.Height, width, height, points.Processing_Time);
}

// ---- direction vectors --------------------------------------------------------------------------

void Sensor_Base::Internal_On_New_DirVecs() {
    const int width = Points.Width;
    const int height = Points.Height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Three floats per point, preset to zero. A 4 by 2 grid needs 24 floats; with only 6 vectors
    // present, the last 6 floats stay zero.
    std::vector<float> table(count * 3, 0.0f);
    // The smaller count bounds the loop, so neither the table nor the vector list is overrun when
    // their sizes differ.
    const size_t available = std::min(count, Points.Direction_Vectors.size());
    for (size_t k = 0; k < available; ++k) {
        const cml::vector3f& v = Points.Direction_Vectors[k];
        table[3 * k] = v[0];
        table[3 * k + 1] = v[1];
        table[3 * k + 2] = v[2];
    }
    zRGBD_Coder.Set_Direction_Table(table.data(), width, height);

    // The coder above gets its table even when nothing is being recorded; only the UV step needs a
    // recorder with a writer.
    if (TVX_Recorder == nullptr || TVX_Recorder->writer == nullptr) return;
    if (Points.UV_Table != nullptr && count > 0) {
        TVX_Recorder->writer->Set_Initial_UVs(Points.UV_Table, width, height, Points.UV_Flag_U, Points.UV_Flag_V);
    } else {
        // Without a UV table or with an empty grid the writer is still called, with null and zero
        // size.
        TVX_Recorder->writer->Set_Initial_UVs(nullptr, 0, 0, false, false);
    }
}
