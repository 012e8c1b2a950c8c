// Sensor_Kinect1: the device loop, frame timestamps and the colour, IR and depth pumps.

#include <algorithm>
#include <cstring>

#include <QMutexLocker>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Device_Common.h"
#include "Kinect1_Views.h"
#include "Sensor_Kinect1.h"

namespace {

// Runs the device thread and pumps frames into the sensor's images. Each pass reads depth first,
// and New_Depth decides whether colour, IR, points and skeletons follow. Frames are copied into
// the sensor's own buffers and returned to the runtime before conversion, and the result then goes
// out through the Internal_On_ calls. Depth comes in two forms, extended pixels or packed 16-bit
// values, and Extended_Depth selects the reader and the matching point builder.
constexpr int Demosaic_Code = 138;

// Runs body(i) for i in [0, count), in parallel when asked.

}  // namespace

// The stop flag is tested between passes, so a pass already under way is finished first. The pause
// is held at 0 or more because a negative value cast to unsigned long would become a huge sleep.
void Sensor_Kinect1::run() {
    while (!Stop_Requested) {
        Loop_Once();
        msleep(static_cast<unsigned long>(std::max(0, Backend_Value_2)));
    }
}

void Sensor_Kinect1::Loop_Once() {
    if (!Initialized) return;
    if (Calibration_Refresh) Refresh_Calibration();
    if (Has_Depth) {
        if (Extended_Depth) {
            Process_Depth_Frame();
        } else {
            Process_Packed_Depth_Frame();
        }
    }
    // Finish_Points clears this flag once the depth has been used, and a depth frame whose time
    // does not advance clears it too. A read that finds no frame leaves it as it was.
    if (!New_Depth) return;
    if (Has_Color) Process_Color_Frame();
    if (Has_IR) Process_IR_Frame();
    if (Has_Depth) {
        // Has to follow the same flag as the depth step: Process_Points reads Extended_Pixels,
        // while Process_Packed_Points reads Depth_Image.
        if (Extended_Depth) {
            Process_Points();
        } else {
            Process_Packed_Points();
        }
    }
    // Runs after depth because the body map is marked from the player numbers just read.
    if (Has_Fourth) Process_Skeleton_Frame();
}

double Sensor_Kinect1::Host_Time() const { return Timer.Get_Time(); }

// In mode 1 the device time goes through Clock together with the host time; in other modes the
// host time is used alone.
double Sensor_Kinect1::Image_Time(Kinect1_Clock::Stream stream, long long device_ms) {
    const double host = Color_Timer.Get_Time();
    return Timestamp_Mode == 1 ? Clock.Stamp(stream, host, device_ms) : host;
}

// Copies one frame into image and hands it back to the runtime. After a successful Get_Next_Frame
// both exits release the frame, because the stream was opened with a limit of Frame_Limit frames
// and held ones would block new ones. A false result means that image was not updated.
bool Sensor_Kinect1::Read_Image_Frame(kinect1::Stream_Handle stream, kinect1::Image* image, long long& device_ms) {
    kinect1::Image_Frame frame;
    if (kinect1::Failed(Device->Get_Next_Frame(stream, 0, &frame))) return false;
    device_ms = frame.timestamp;
    kinect1::Locked_Rect rect;
    if (frame.texture == nullptr || kinect1::Failed(frame.texture->Lock_Rect(0, &rect))) {
        Device->Release_Frame(stream, &frame);
        return false;
    }
    // The copy has to finish before the unlock, after which the locked memory may no longer be
    // read.
    Kinect1_Copy_Locked(rect, image->Buffer(), image->Buffer_Size());
    frame.texture->Unlock_Rect(0);
    Device->Release_Frame(stream, &frame);
    return true;
}

// Fills Color.RGB from a raw Bayer frame or a 32-bit one. The timestamp is taken after the read
// succeeds, so a pass without a frame leaves the last time and image in place.
bool Sensor_Kinect1::Process_Color_Frame() {
    if (!Initialized || Device == nullptr || Color_Image == nullptr || Color.RGB == nullptr || Color_Stream == nullptr ||
        !Is_Stream_Enabled_Anywhere(zStream_Color)) {
        return false;
    }
    const double start = Host_Time();
    long long device_ms = 0;
    if (!Read_Image_Frame(Color_Stream, Color_Image, device_ms)) return false;
    Color.Timestamp = Image_Time(Kinect1_Clock::Color, device_ms);
    const int width = Color.Width, height = Color.Height;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (Raw_Color) {
        // This Mat wraps the buffer without copying it.
        const cv::Mat raw(height, width, CV_8UC1, Color_Image->Buffer());
        cv::cvtColor(raw, Demosaic_Image, Demosaic_Code);
        // The smaller of the two sizes bounds the copy, at three bytes per pixel.
        std::memcpy(Color.RGB, Demosaic_Image.data, std::min(pixels * 3, Demosaic_Image.total() * 3));
    } else {
        const std::uint8_t* source = Color_Image->Buffer();
        const int shift = Color_Pixel_Shift;
        // The work is split by row, so parallel calls write to separate parts of the image.
        Kinect1_For_Each(Parallel_Color, height, [&](int row) {
            Kinect1_BGRA_To_RGB_Row(source, row, width, static_cast<int>(pixels), shift, Color.RGB);
        });
    }
    // Taken before the detector and the receivers run, so their time is not counted.
    Color.Processing_Time = Device_Conversion_Ms(start, Host_Time());
    if (Markers_On_Color && Marker_Detector != nullptr) Send_Frames_To_Aruco();
    Internal_On_Color();
    return true;
}

// Reads through the colour image and stream, which Open_Color set up for infrared. The raw 16-bit
// values are kept and an 8-bit view is derived from them.
bool Sensor_Kinect1::Process_IR_Frame() {
    if (!Initialized || Device == nullptr || Color_Image == nullptr || IR.Raw == nullptr || IR.RGB == nullptr ||
        Color_Stream == nullptr || !Is_Stream_Enabled_Anywhere(zStream_IR)) {
        return false;
    }
    const double start = Host_Time();
    long long device_ms = 0;
    if (!Read_Image_Frame(Color_Stream, Color_Image, device_ms)) return false;
    IR.Timestamp = Image_Time(Kinect1_Clock::IR, device_ms);
    // A gamma of 0 counts as unset and becomes 1, which also keeps 1.0f / gamma from dividing by
    // zero.
    if (IR.Gamma == 0.0f) IR.Gamma = 1.0f;
    const float gamma = IR.Gamma;
    const std::uint16_t* source = reinterpret_cast<const std::uint16_t*>(Color_Image->Buffer());
    const bool tint_bodies = IR.Flag_A;
    const int count = IR.Width * IR.Height;
    Kinect1_For_Each(Parallel_IR, count, [&](int i) {
        const std::uint16_t v = source[i];
        IR.Raw[i] = v;
        // The view keeps the high byte: 40000 becomes 156, and values below 256 become black.
        std::uint8_t c = static_cast<std::uint8_t>(v >> 8);
        if (gamma != 1.0f) c = Kinect1_Gamma_Value(c, 1.0f / gamma);
        // The IR index is used unchanged as a depth index, with no mapping between the two images.
        const int player = tint_bodies ? Player_At(i) : 0;
        Kinect1_Tinted(c, player != 0 ? Body_Colors[player] : nullptr, IR.RGB + 3 * static_cast<std::size_t>(i));
    });
    IR.Processing_Time = Device_Conversion_Ms(start, Host_Time());
    if (Markers_On_IR && Marker_Detector != nullptr) Send_Frames_To_Aruco();
    Internal_On_IR();
    return true;
}

namespace {

// Looks at rows 0 to 2 of the matrix and ignores later ones. The lock is taken anew for each row,
// so the rows are not read as one snapshot.
bool Wanted_In_First_Rows(Sensor_Base& sensor, int stream) {
    for (int row = 0; row < 3; ++row) {
        QMutexLocker guard(&sensor.Lock);
        if (sensor.Stream_Enable_Matrix[row][stream]) return true;
    }
    return false;
}

}  // namespace

// Common start of both depth readers. On true the caller holds the frame and has to release it; on
// false nothing is held. Points are built from depth, so a request for either stream is enough to
// read on.
bool Sensor_Kinect1::Next_Depth_Frame(kinect1::Image_Frame& frame, double& start) {
    if (!Initialized || Device == nullptr || Depth_Image == nullptr || Depth.Raw == nullptr || Depth.RGB == nullptr ||
        !(Is_Stream_Enabled_Anywhere(zStream_Depth) || Is_Stream_Enabled_Anywhere(zStream_Points))) {
        return false;
    }
    start = Host_Time();
    if (kinect1::Failed(Device->Get_Next_Frame(Depth_Stream, 0, &frame))) return false;
    const double previous = Depth.Timestamp;
    const double host = Depth_Timer.Get_Time();
    // Learn comes before Stamp, so this frame's own pair of times is already known when it is
    // stamped.
    if (Timestamp_Mode == 1) Clock.Learn(host, frame.timestamp, Global_Time_Offset);
    const double timestamp = Timestamp_Mode == 1 ? Clock.Stamp(Kinect1_Clock::Depth, host, frame.timestamp) : host;
    // Repeated or earlier times are dropped, and so is NaN, because the comparison is negated.
    // After a frame at 5.00, another at 5.00 is released and the pass ends there.
    if (!(timestamp > previous)) {
        New_Depth = false;
        return Drop_Depth_Frame(frame);
    }
    Depth.Timestamp = timestamp;
    return true;
}

// Returns false so that a caller can give the frame back and leave in one statement.
bool Sensor_Kinect1::Drop_Depth_Frame(kinect1::Image_Frame& frame) {
    Device->Release_Frame(Depth_Stream, &frame);
    return false;
}

// New_Depth is set before the receivers are told, and lets Loop_Once go on to the other streams.
bool Sensor_Kinect1::Finish_Depth_Frame(double start) {
    New_Depth = true;
    Depth.Processing_Time = Device_Conversion_Ms(start, Host_Time());
    Internal_On_Depth();
    return true;
}

// Reads depth as separate depth and player fields from the extended texture. The pixels are copied
// out, so the frame can be released before they are converted.
bool Sensor_Kinect1::Process_Depth_Frame() {
    double start = 0.0;
    kinect1::Image_Frame frame;
    if (!Next_Depth_Frame(frame, start)) return false;
    bool near_mode = false;
    kinect1::Frame_Texture* texture = nullptr;
    if (kinect1::Failed(Device->Get_Extended_Depth_Texture(Depth_Stream, &frame, &near_mode, &texture))) {
        return Drop_Depth_Frame(frame);
    }
    // Stored before the lock is tried, so the texture is still released later if locking fails.
    Remember_Extended_Texture(texture);
    kinect1::Locked_Rect rect;
    if (kinect1::Failed(texture->Lock_Rect(0, &rect))) {
        return Drop_Depth_Frame(frame);
    }
    const std::size_t cells = static_cast<std::size_t>(Depth.Width) * Depth.Height;
    if (Extended_Pixels.size() != cells) Extended_Pixels.assign(cells, kinect1::Depth_Pixel());
    Kinect1_Copy_Locked(rect, reinterpret_cast<std::uint8_t*>(Extended_Pixels.data()), cells * sizeof(kinect1::Depth_Pixel));
    texture->Unlock_Rect(0);
    Device->Release_Frame(Depth_Stream, &frame);
    // Process_Points reads Extended_Pixels itself, so the depth view can be skipped when those
    // rows do not ask for it.
    if (Wanted_In_First_Rows(*this, zStream_Depth)) Convert_Depth_Pixels(false);
    return Finish_Depth_Frame(start);
}

// Keeps the packed values in Depth_Image, where Player_At and Process_Packed_Points read them
// later in the same pass.
bool Sensor_Kinect1::Process_Packed_Depth_Frame() {
    double start = 0.0;
    kinect1::Image_Frame frame;
    if (!Next_Depth_Frame(frame, start)) return false;
    kinect1::Locked_Rect rect;
    if (frame.texture == nullptr || kinect1::Failed(frame.texture->Lock_Rect(0, &rect))) {
        return Drop_Depth_Frame(frame);
    }
    Kinect1_Copy_Locked(rect, Depth_Image->Buffer(), Depth_Image->Buffer_Size());
    frame.texture->Unlock_Rect(0);
    Device->Release_Frame(Depth_Stream, &frame);
    Convert_Depth_Pixels(true);
    return Finish_Depth_Frame(start);
}

// Produces the raw depth, the RGB view and the mapper's input in one loop. Each index writes just
// its own cells, which is what allows the loop to run in parallel.
void Sensor_Kinect1::Convert_Depth_Pixels(bool packed_source) {
    if (Depth.Gamma == 0.0f) Depth.Gamma = 1.0f;
    const float gamma = Depth.Gamma;
    const bool near_mode = Near_Mode;
    const bool tint_bodies = Depth.Flag_A;
    const int count = Depth.Width * Depth.Height;
    if (Mapper_Pixels.size() != static_cast<std::size_t>(count)) Mapper_Pixels.assign(static_cast<std::size_t>(count), {});
    const std::uint16_t* packed = reinterpret_cast<const std::uint16_t*>(Depth_Image->Buffer());
    if (packed_source && Depth_Image->Buffer_Size() < static_cast<std::size_t>(count) * 2) return;
    Kinect1_For_Each(Parallel_Depth, count, [&](int i) {
        std::uint16_t d = 0;
        int player = 0;
        std::uint8_t v = 0;
        if (packed_source) {
            // The low three bits hold the player and the rest the depth: 16003 gives depth 2000
            // and player 3.
            d = static_cast<std::uint16_t>(packed[i] >> 3);
            player = packed[i] & 7;
            v = Kinect1_Packed_View_Value(packed[i], near_mode);
        } else {
            d = Extended_Pixels[static_cast<std::size_t>(i)].depth;
            player = tint_bodies ? Extended_Pixels[static_cast<std::size_t>(i)].player_index : 0;
            v = Kinect1_Depth_View_Value(d, near_mode);
        }
        // Fill_UVs_From_Mapper and Finish_Points take their depth from here, whichever source it
        // came from.
        Mapper_Pixels[static_cast<std::size_t>(i)] = kinect1::Depth_Pixel{static_cast<std::uint16_t>(player), d};
        Depth.Raw[i] = d;
        if (gamma != 1.0f) v = Kinect1_Gamma_Value(v, 1.0f / gamma);
        const bool tinted = tint_bodies && player != 0 && player < 256;
        Kinect1_Tinted(v, tinted ? Body_Colors[player] : nullptr, Depth.RGB + 3 * static_cast<std::size_t>(i));
    });
}

// Returns the player number at a depth pixel, from 0 to 7, where 0 means no body or an index
// outside the buffer. The packed size is halved because each pixel takes two bytes: 614400 bytes
// hold 307200 pixels.
int Sensor_Kinect1::Player_At(int i) const {
    if (i < 0) return 0;
    if (Extended_Depth) {
        return static_cast<std::size_t>(i) < Extended_Pixels.size() ? Extended_Pixels[static_cast<std::size_t>(i)].player_index & 7 : 0;
    }
    if (Depth_Image == nullptr || static_cast<std::size_t>(i) >= Depth_Image->Buffer_Size() / 2) return 0;
    return reinterpret_cast<const std::uint16_t*>(Depth_Image->Buffer())[i] & 7;
}

// Takes over the reference to the texture and drops the previous one, so one is held at a time.
// Release_Buffers lets the last one go.
void Sensor_Kinect1::Remember_Extended_Texture(kinect1::Frame_Texture* texture) {
    if (Extended_Texture != nullptr) Extended_Texture->Release();
    Extended_Texture = texture;
}
