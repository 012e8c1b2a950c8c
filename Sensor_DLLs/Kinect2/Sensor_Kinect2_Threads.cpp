// The stream threads: each waits for its reader's frame-arrived handle, takes the latest frame
// and converts it under the stream locks; the depth and multi-source threads also feed the
// stall watchdog. Device times map onto the host time base through the depth samples.

#include "Kinect2_Com.h"
#include "Kinect2_Stream_Locks.h"
#include "Sensor_Kinect2.h"

using kinect2::Com_Ptr;
using kinect2::Stream_Lock;
using kinect2::Stream_Lock_Guard;

namespace {

constexpr DWORD Frame_Wait_Ms = 100;
constexpr DWORD Stop_Wait_Ms = 1;

HANDLE Waitable(WAITABLE_HANDLE handle) { return reinterpret_cast<HANDLE>(handle); }

// One stream's loop: wait for a frame, take the latest one when the stream is wanted, hand it
// to `step`, look at the stop event.
template <class Reader, class Args, class Frame, class Wanted, class Step>
void Run_Stream_Loop(const std::atomic<bool>& stop, Sensor_Kinect2::Stream_Block& block, Reader* reader,
                     Wanted wanted, Step step) {
    while (!stop) {
        const DWORD result = WaitForSingleObject(Waitable(block.Handle), Frame_Wait_Ms);
        if (result == WAIT_TIMEOUT) continue;
        if (result == WAIT_OBJECT_0 && wanted()) {
            Com_Ptr<Args> args;
            Com_Ptr<Frame> frame;
            if (SUCCEEDED(reader->GetFrameArrivedEventData(block.Handle, args.Out())) &&
                SUCCEEDED(reader->AcquireLatestFrame(frame.Out())) && frame)
                step(frame.Get());
        }
        if (WaitForSingleObject(block.Stop_Event, Stop_Wait_Ms) == WAIT_OBJECT_0) break;
    }
}

// A sub-frame of a multi-source frame through its reference.
template <class Reference, class Frame>
bool Acquire_Sub_Frame(HRESULT (IMultiSourceFrame::*get_reference)(Reference**), IMultiSourceFrame* frame,
                       Com_Ptr<Frame>& sub_frame) {
    Com_Ptr<Reference> reference;
    return SUCCEEDED((frame->*get_reference)(reference.Out())) && SUCCEEDED(reference->AcquireFrame(sub_frame.Out())) &&
           sub_frame;
}

}  // namespace

double Sensor_Kinect2::Device_Time(Kinect2_Clock::Stream stream, TIMESPAN relative, double fallback) {
    return Clock.Stamp(stream, static_cast<uint64_t>(relative), fallback);
}

void Sensor_Kinect2::Update_Stall_Watchdog(bool frame_arrived) {
    if (Stop_Flag) return;
    if (frame_arrived) {
        Watchdog.Frame_Arrived();
    } else {
        Watchdog.No_Frame();
    }
}

DWORD Sensor_Kinect2::Color_Thread(LPVOID parameter) {
    Sensor_Kinect2& self = *static_cast<Sensor_Kinect2*>(parameter);
    Run_Stream_Loop<IColorFrameReader, IColorFrameArrivedEventArgs, IColorFrame>(
        self.Stop_Flag, self.Color_Block, self.Color_Reader,
        [&self] { return self.Has_Color && self.Stream_Wanted(zStream_Color); },
        [&self](IColorFrame* frame) {
            self.Color.Timestamp = self.Color_Block.Timer.Get_Time();
            Stream_Lock_Guard color(Stream_Lock::Color);
            if (color.Held()) self.Process_Color_Frame(frame);
        });
    return 0;
}

DWORD Sensor_Kinect2::IR_Thread(LPVOID parameter) {
    Sensor_Kinect2& self = *static_cast<Sensor_Kinect2*>(parameter);
    Run_Stream_Loop<IInfraredFrameReader, IInfraredFrameArrivedEventArgs, IInfraredFrame>(
        self.Stop_Flag, self.IR_Block, self.IR_Reader, [&self] { return self.Has_IR && self.Stream_Wanted(zStream_IR); },
        [&self](IInfraredFrame* frame) {
            Stream_Lock_Guard body_index(Stream_Lock::Body_Index);
            if (!body_index.Held()) return;
            self.IR.Timestamp = self.IR_Block.Timer.Get_Time();
            Stream_Lock_Guard infrared(Stream_Lock::Infrared);
            if (infrared.Held()) self.Process_IR_Frame(frame);
        });
    return 0;
}

DWORD Sensor_Kinect2::Body_Index_Thread(LPVOID parameter) {
    Sensor_Kinect2& self = *static_cast<Sensor_Kinect2*>(parameter);
    Run_Stream_Loop<IBodyIndexFrameReader, IBodyIndexFrameArrivedEventArgs, IBodyIndexFrame>(
        self.Stop_Flag, self.Body_Index_Block, self.Body_Index_Reader,
        [&self] { return self.Has_Fourth && self.Stream_Wanted(zStream_Six); },
        [&self](IBodyIndexFrame* frame) {
            Stream_Lock_Guard body_index(Stream_Lock::Body_Index);
            if (body_index.Held()) self.Copy_Body_Index(frame);
        });
    return 0;
}

DWORD Sensor_Kinect2::Body_Thread(LPVOID parameter) {
    Sensor_Kinect2& self = *static_cast<Sensor_Kinect2*>(parameter);
    Run_Stream_Loop<IBodyFrameReader, IBodyFrameArrivedEventArgs, IBodyFrame>(
        self.Stop_Flag, self.Body_Block, self.Body_Reader,
        [&self] { return self.Has_Fourth && self.Stream_Wanted(zStream_Bodies); },
        [&self](IBodyFrame* frame) {
            Stream_Lock_Guard body(Stream_Lock::Body);
            if (!body.Held()) return;
            // The body-index buffer is read while the bodies are converted.
            Stream_Lock_Guard body_index(Stream_Lock::Body_Index);
            if (!body_index.Held()) return;
            self.Read_Floor_Plane(frame);
            self.Process_Body_Frame(frame);
        });
    return 0;
}

DWORD Sensor_Kinect2::Depth_Thread(LPVOID parameter) {
    static_cast<Sensor_Kinect2*>(parameter)->Run_Depth_Loop();
    return 0;
}

DWORD Sensor_Kinect2::Multi_Source_Thread(LPVOID parameter) {
    static_cast<Sensor_Kinect2*>(parameter)->Run_Multi_Source_Loop();
    return 0;
}

void Sensor_Kinect2::Run_Depth_Loop() {
    while (!Stop_Flag) {
        Update_Stall_Watchdog(false);
        const DWORD result = WaitForSingleObject(Waitable(Depth_Block.Handle), Frame_Wait_Ms);
        if (result == WAIT_TIMEOUT) continue;
        if (result == WAIT_OBJECT_0 && Has_Depth && (Stream_Wanted(zStream_Depth) || Stream_Wanted(zStream_Points))) {
            Com_Ptr<IDepthFrameArrivedEventArgs> args;
            Com_Ptr<IDepthFrame> frame;
            if (SUCCEEDED(Depth_Reader->GetFrameArrivedEventData(Depth_Block.Handle, args.Out())) &&
                SUCCEEDED(Depth_Reader->AcquireLatestFrame(frame.Out())) && frame) {
                Stream_Lock_Guard depth(Stream_Lock::Depth);
                Stream_Lock_Guard body_index(Stream_Lock::Body_Index);
                if (depth.Held() && body_index.Held()) Handle_Depth_Frame(frame.Get(), Depth_Block.Timer.Get_Time());
            }
        }
        if (WaitForSingleObject(Depth_Block.Stop_Event, Stop_Wait_Ms) == WAIT_OBJECT_0) break;
    }
}

void Sensor_Kinect2::Handle_Depth_Frame(IDepthFrame* frame, double arrival) {
    if (Calibration_Refresh) Reset_Calibration_Defaults();
    Depth.Timestamp = arrival;
    Points.Timestamp = arrival;
    Process_Depth_Frame(frame);
    if (Stream_Wanted(zStream_Points)) {
        Stream_Lock_Guard color(Stream_Lock::Color);
        if (color.Held()) Process_Points_Frame();
    }
}

void Sensor_Kinect2::Run_Multi_Source_Loop() {
    while (!Stop_Flag) {
        Update_Stall_Watchdog(false);
        const DWORD result = WaitForSingleObject(Waitable(Multi_Block.Handle), Frame_Wait_Ms);
        if (result == WAIT_TIMEOUT) continue;
        if (result == WAIT_OBJECT_0) {
            Com_Ptr<IMultiSourceFrameArrivedEventArgs> args;
            Com_Ptr<IMultiSourceFrame> frame;
            if (SUCCEEDED(Multi_Reader->GetMultiSourceFrameArrivedEventData(Multi_Block.Handle, args.Out())) &&
                SUCCEEDED(Multi_Reader->AcquireLatestFrame(frame.Out())) && frame)
                Handle_Multi_Source_Frame(frame.Get());
        }
        if (WaitForSingleObject(Multi_Block.Stop_Event, Stop_Wait_Ms) == WAIT_OBJECT_0) break;
    }
}

void Sensor_Kinect2::Handle_Multi_Source_Frame(IMultiSourceFrame* frame) {
    const double t = Depth_Block.Timer.Get_Time();
    if (Calibration_Refresh) Reset_Calibration_Defaults();
    Com_Ptr<IColorFrame> color;
    Com_Ptr<IInfraredFrame> infrared;
    Com_Ptr<IDepthFrame> depth;
    Com_Ptr<IBodyIndexFrame> body_index;
    Com_Ptr<IBodyFrame> body;
    if (Has_Color && Stream_Wanted(zStream_Color))
        Acquire_Sub_Frame(&IMultiSourceFrame::get_ColorFrameReference, frame, color);
    if (Has_IR && Stream_Wanted(zStream_IR))
        Acquire_Sub_Frame(&IMultiSourceFrame::get_InfraredFrameReference, frame, infrared);
    if (Has_Depth && Stream_Wanted(zStream_Depth))
        Acquire_Sub_Frame(&IMultiSourceFrame::get_DepthFrameReference, frame, depth);
    if (Has_Fourth && Stream_Wanted(zStream_Six))
        Acquire_Sub_Frame(&IMultiSourceFrame::get_BodyIndexFrameReference, frame, body_index);
    if (Has_Fourth && Stream_Wanted(zStream_Bodies))
        Acquire_Sub_Frame(&IMultiSourceFrame::get_BodyFrameReference, frame, body);
    if (body_index) Copy_Body_Index(body_index.Get());
    if (color) {
        Color.Timestamp = t;
        // Only for the colour-pixel lookups of the owner's thread, which read the colour table.
        Stream_Lock_Guard guard(Stream_Lock::Color);
        if (guard.Held()) Process_Color_Frame(color.Get());
    }
    if (infrared) {
        IR.Timestamp = t;
        Process_IR_Frame(infrared.Get());
    }
    if (depth) {
        Depth.Timestamp = Points.Timestamp = t;
        Process_Depth_Frame(depth.Get());
        if (Stream_Wanted(zStream_Points)) {
            Stream_Lock_Guard guard(Stream_Lock::Color);
            if (guard.Held()) Process_Points_Frame();
        }
    }
    if (body) {
        Read_Floor_Plane(body.Get());
        Process_Body_Frame(body.Get());
    }
}
