#pragma once
// Receives the frames of one OpenNI2 video stream on the runtime's thread and turns each into
// the sensor's current colour, IR or depth frame, then announces it. The current frame is
// written under the sensor's lock, which the sensor's slots also hold while the frame
// handler copies it.

#include <cstdint>

#include <QObject>
#include <QRecursiveMutex>

#include <OpenNI.h>

#include "Sensor_Buffers.h"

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
};
