#pragma once
// Receives the frames of one OpenNI2 video stream on the runtime's thread and turns each into
// the sensor's current colour, IR or depth frame, then announces it. The current frame is
// written under the sensor's lock, which the sensor's slots also hold while the frame
// handler copies it.

#include <cstdint>
#include <mutex>

#include <QObject>
#include <QRecursiveMutex>

#include <OpenNI.h>

#include "Sensor_Buffers.h"

class Serial_Worker;

// The plug-in's one frame reader thread, started at first use and kept for the process: the
// runtime may probe the threads that called it after they ended, so none of them ends early.
Serial_Worker& OpenNI2_Frame_Reader();
constexpr const char* OpenNI2_Frame_Reader_Name = "oni-reader";

class Sensor_OpenNI2_FrameListener : public QObject, public openni::VideoStream::NewFrameListener {
    Q_OBJECT

public:
    // OpenNI2 sensor types the listener converts.
    enum Kind { Kind_IR = 1, Kind_Color = 2, Kind_Depth = 3 };
    // Pixel formats it accepts: RGB888, 16-bit grey and 16-bit millimetre depth.
    enum Format { Format_Depth_MM = 100, Format_RGB888 = 200, Format_Gray16 = 203 };

    Sensor_OpenNI2_FrameListener(int sensor_index, int kind, Color_Buffer* color, IR_Buffer* ir, Depth_Buffer* depth,
                                 QRecursiveMutex* lock);

    void onNewFrame(openni::VideoStream& stream) override;
    // Registers with the stream's new-frame callback. The runtime's callback thread only queues
    // the read; frames are read and converted on the plug-in's frame reader thread.
    bool Attach(openni::VideoStream& stream);
    // Unregisters; afterwards no conversion runs and none will start, so the stream may go.
    void Detach(openni::VideoStream& stream);
    // Converts one frame (what onNewFrame does after reading it); data may be null.
    void Take_Frame(int pixel_format, int width, int height, const void* data, uint64_t timestamp_us);
    // The depth stream's pixel-value range in millimetres, used by the depth view.
    void Set_Depth_Range(float min_mm, float max_mm);

    int Sensor_Index() const { return sensor_index; }
    int Kind_Of_Stream() const { return kind; }
    double Frame_Time() const { return frame_time; }
    float Min_Depth_MM() const { return min_depth_mm; }
    float Max_Depth_MM() const { return max_depth_mm; }

signals:
    void New_Color();
    void New_IR();
    void New_Depth();
    void New_Points();

private:
    static void ONI_CALLBACK_TYPE On_Frame_Callback(OniStreamHandle stream, void* cookie);
    void Read_Frame(OniStreamHandle stream);
    bool Convert_Color(int pixel_format, int width, int height, const void* data);
    bool Convert_IR(int pixel_format, int width, int height, const void* data);
    bool Convert_Depth(int pixel_format, int width, int height, const void* data);

    int sensor_index = -1;
    int kind = Kind_Color;
    double frame_time = 0.0;
    Color_Buffer* color = nullptr;
    IR_Buffer* ir = nullptr;
    Depth_Buffer* depth = nullptr;
    QRecursiveMutex* lock = nullptr;
    float min_depth_mm = 0.0f;
    float max_depth_mm = 0.0f;
    std::mutex flight_mutex;  // guards attached, read_queued and the callback handle
    bool attached = false;
    bool read_queued = false;  // a read is queued on the reader and has not started yet
    bool has_read = false;  // the last frame read (on the reader thread)
    int last_frame_index = 0;
    uint64_t last_timestamp_us = 0;
    OniCallbackHandle callback_handle = nullptr;
};
