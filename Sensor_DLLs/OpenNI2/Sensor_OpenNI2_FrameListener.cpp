#include "Sensor_OpenNI2_FrameListener.h"

#include <cstdio>
#include <cstring>

#include <QMutexLocker>

#include "OpenNI2_Views.h"
#include "Serial_Worker.h"

Serial_Worker& OpenNI2_Frame_Reader() {
    static Serial_Worker reader(OpenNI2_Frame_Reader_Name);
    return reader;
}

Sensor_OpenNI2_FrameListener::Sensor_OpenNI2_FrameListener(int sensor_index, int kind, Color_Buffer* color,
                                                           IR_Buffer* ir, Depth_Buffer* depth, QRecursiveMutex* lock)
    : sensor_index(sensor_index), kind(kind), color(color), ir(ir), depth(depth), lock(lock) {}

void Sensor_OpenNI2_FrameListener::onNewFrame(openni::VideoStream& stream) {
    if (!stream.isValid()) return;
    openni::VideoFrameRef frame;
    if (stream.readFrame(&frame) != openni::STATUS_OK || !frame.isValid()) return;
    Take_Frame(frame.getVideoMode().getPixelFormat(), frame.getWidth(), frame.getHeight(), frame.getData(),
               frame.getTimestamp());
}

// The runtime holds its own lock while it calls On_Frame_Callback, which takes flight_mutex; so
// flight_mutex is never held across a call into the runtime (that order would deadlock).
bool Sensor_OpenNI2_FrameListener::Attach(openni::VideoStream& stream) {
    {
        std::lock_guard<std::mutex> guard(flight_mutex);
        if (attached || !stream.isValid()) return false;
    }
    OniCallbackHandle handle = nullptr;
    if (oniStreamRegisterNewFrameCallback(stream._getHandle(), &On_Frame_Callback, this, &handle) != ONI_STATUS_OK)
        return false;
    std::lock_guard<std::mutex> guard(flight_mutex);
    callback_handle = handle;
    attached = true;
    return true;
}

void Sensor_OpenNI2_FrameListener::Detach(openni::VideoStream& stream) {
    OniCallbackHandle handle = nullptr;
    {
        // From here on no callback queues a read; one that queued before is drained below.
        std::lock_guard<std::mutex> guard(flight_mutex);
        if (!attached) return;
        attached = false;
        handle = callback_handle;
        callback_handle = nullptr;
    }
    if (stream.isValid()) oniStreamUnregisterNewFrameCallback(stream._getHandle(), handle);
    OpenNI2_Frame_Reader().Drain(this);  // no read of this listener is queued or running now
    std::lock_guard<std::mutex> guard(flight_mutex);
    read_queued = false;  // a drained read never ran
}

void ONI_CALLBACK_TYPE Sensor_OpenNI2_FrameListener::On_Frame_Callback(OniStreamHandle stream, void* cookie) {
    // The runtime's callback thread ends with its stream, so the frame is read on the reader.
    // One queued read per listener: it reads the newest frame, so more would only pile up while
    // the reader is behind.
    auto* self = static_cast<Sensor_OpenNI2_FrameListener*>(cookie);
    std::lock_guard<std::mutex> guard(self->flight_mutex);
    if (!self->attached || self->read_queued) return;
    self->read_queued = true;
    OpenNI2_Frame_Reader().Post(self, [self, stream] {
        {
            std::lock_guard<std::mutex> started(self->flight_mutex);
            self->read_queued = false;
        }
        self->Read_Frame(stream);
    });
}

void Sensor_OpenNI2_FrameListener::Read_Frame(OniStreamHandle stream) {
    OniFrame* frame = nullptr;
    if (stream == nullptr || oniStreamReadFrame(stream, &frame) != ONI_STATUS_OK || frame == nullptr) return;
    // Two queued reads may both get the newest frame; the second one is not a new frame.
    const bool seen = has_read && frame->frameIndex == last_frame_index && frame->timestamp == last_timestamp_us;
    has_read = true;
    last_frame_index = frame->frameIndex;
    last_timestamp_us = frame->timestamp;
    if (!seen) Take_Frame(frame->videoMode.pixelFormat, frame->width, frame->height, frame->data, frame->timestamp);
    oniFrameRelease(frame);
}

void Sensor_OpenNI2_FrameListener::Set_Depth_Range(float min_mm, float max_mm) {
    QMutexLocker guard(lock);
    min_depth_mm = min_mm;
    max_depth_mm = max_mm;
}

void Sensor_OpenNI2_FrameListener::Take_Frame(int pixel_format, int width, int height, const void* data,
                                              uint64_t timestamp_us) {
    if (width <= 0 || height <= 0 || !Is_Copyable_Frame_Size(width, height)) return;
    bool converted = false;
    {
        QMutexLocker guard(lock);
        frame_time = static_cast<double>(timestamp_us) * 0.000001;
        if (kind == Kind_Color) converted = Convert_Color(pixel_format, width, height, data);
        if (kind == Kind_IR) converted = Convert_IR(pixel_format, width, height, data);
        if (kind == Kind_Depth) converted = Convert_Depth(pixel_format, width, height, data);
    }
    if (!converted) return;
    if (kind == Kind_Color) emit New_Color();
    if (kind == Kind_IR) emit New_IR();
    if (kind == Kind_Depth) emit New_Depth();
}

bool Sensor_OpenNI2_FrameListener::Convert_Color(int pixel_format, int width, int height, const void* data) {
    if (pixel_format != Format_RGB888 || data == nullptr || color == nullptr) return false;
    std::fputc('c', stdout);  // one trace character per colour frame
    color->Resize(width, height);
    std::memcpy(color->RGB, data, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    color->Timestamp = frame_time;
    return true;
}

bool Sensor_OpenNI2_FrameListener::Convert_IR(int pixel_format, int width, int height, const void* data) {
    if (pixel_format != Format_Gray16 || data == nullptr || ir == nullptr) return false;
    std::fputc('i', stdout);  // one trace character per infrared frame
    ir->Resize(width, height);
    if (ir->Gamma == 0.0f) ir->Gamma = 1.0f;
    OpenNI2_IR_View(static_cast<const uint16_t*>(data), width * height, ir->Gamma, ir->RGB);
    ir->Timestamp = frame_time;
    return true;
}

bool Sensor_OpenNI2_FrameListener::Convert_Depth(int pixel_format, int width, int height, const void* data) {
    if (pixel_format != Format_Depth_MM || data == nullptr || depth == nullptr) return false;
    depth->Resize(width, height);
    if (depth->Gamma == 0.0f) depth->Gamma = 1.0f;
    const auto* values = static_cast<const uint16_t*>(data);
    std::memcpy(depth->Raw, values, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint16_t));
    OpenNI2_Depth_View(values, width * height, min_depth_mm, max_depth_mm, depth->Gamma, depth->RGB);
    depth->Timestamp = frame_time;
    return true;
}
