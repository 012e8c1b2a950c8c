#pragma once
// The runtime's sensor object over one simulated device. The device starts rendering at
// Initialize (streams the flags allow, 640 x 480) and restarts only when an opened stream needs
// another selection; every image stream and the skeleton stream hold the newest frame set not
// handed out yet.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Kinect1_Texture_Pool.h"
#include "kinect1/Kinect1.h"
#include "simcam/Device.h"

namespace kinect1 {

class Color_Settings;

class Sensor_Object : public Sensor {
public:
    explicit Sensor_Object(const simcam::Device_Description& description);
    ~Sensor_Object() override;

    Result Status() override;
    std::wstring Connection_Id() override;
    Result Initialize(std::uint32_t flags) override;
    void Shutdown() override;
    Result Open_Image_Stream(Image_Type type, Image_Resolution resolution, std::uint32_t frame_flags,
                             std::uint32_t frame_limit, Event* next_frame, Stream_Handle* out) override;
    Result Set_Image_Frame_Flags(Stream_Handle stream, std::uint32_t flags) override;
    Result Get_Image_Frame_Flags(Stream_Handle stream, std::uint32_t* flags) override;
    Result Get_Next_Frame(Stream_Handle stream, std::uint32_t wait_ms, Image_Frame* out) override;
    Result Release_Frame(Stream_Handle stream, Image_Frame* frame) override;
    Result Get_Extended_Depth_Texture(Stream_Handle stream, Image_Frame* frame, bool* near_mode,
                                      Frame_Texture** out) override;
    Result Enable_Skeleton_Tracking(Event* next_frame, std::uint32_t flags) override;
    Result Get_Next_Skeleton_Frame(std::uint32_t wait_ms, Skeleton_Frame* out) override;
    Result Get_Color_Camera_Settings(Color_Camera_Settings** out) override;
    Result Get_Coordinate_Mapper(Coordinate_Mapper** out) override;
    Result Set_Elevation_Angle(std::int32_t degrees) override;
    Result Get_Elevation_Angle(std::int32_t* degrees) override;

private:
    struct Stream {
        bool open = false;
        Image_Type type = Image_Color;
        Image_Resolution resolution = Resolution_Invalid;
        std::uint32_t flags = 0;
        std::uint32_t limit = 0;
        std::uint32_t outstanding = 0;
        std::uint32_t number = 0;
        std::shared_ptr<const simcam::Frame_Set> latest;
    };
    struct Frame_Data;

    Result Open_Stream(Image_Type type, Image_Resolution resolution, std::uint32_t frame_flags,
                       std::uint32_t frame_limit, Event* next_frame, Stream_Handle* out);
    Stream* Stream_Of(Stream_Handle handle);
    bool Players_In_Depth(const Stream& stream) const;
    // Starts (or restarts after a change) the producer for the open streams.
    void Ensure_Running();
    simcam::Stream_Selection Wanted_Selection() const;
    Result Start_Device(std::uint32_t flags);
    void On_Frame_Set(const std::shared_ptr<const simcam::Frame_Set>& frame);
    // Waits up to wait_ms for a frame set in `slot`, takes it; null when none.
    std::shared_ptr<const simcam::Frame_Set> Take(std::shared_ptr<const simcam::Frame_Set>& slot,
                                                  std::uint32_t wait_ms);
    Frame_Texture* Image_Texture(const Stream& stream, const simcam::Frame_Set& frame);

    simcam::Device_Description m_description;
    std::unique_ptr<simcam::Device> m_device;
    std::mutex m_control;  // device start and stop
    std::mutex m_mutex;    // everything below
    std::condition_variable m_arrived;
    bool m_initialized = false;
    std::uint32_t m_flags = 0;
    Stream m_image;  // colour, raw Bayer or infrared
    Stream m_depth;
    bool m_skeleton_on = false;
    std::uint32_t m_skeleton_number = 0;
    std::shared_ptr<const simcam::Frame_Set> m_skeleton_latest;
    bool m_running = false;
    simcam::Stream_Selection m_running_selection;
    std::int32_t m_elevation = 0;
    Color_Settings* m_color_settings = nullptr;
    Texture_Pool m_textures;
};

}  // namespace kinect1
