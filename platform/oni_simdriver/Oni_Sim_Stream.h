#pragma once
// One video stream of a simulated OpenNI2 device: colour (RGB888 or YUV422), infrared (16-bit
// grey) or depth (16-bit millimetres). Started, it runs its own simulated device in real-time
// mode; its frames reach the runtime on the driver's delivery thread.

#include <memory>
#include <mutex>
#include <vector>

#include <OniDriverAPI.h>

#include "Oni_Sim_Config.h"
#include "Serial_Worker.h"

namespace simcam {
class Device;
struct Frame_Set;
}  // namespace simcam

class Oni_Sim_Stream : public oni::driver::StreamBase {
public:
    Oni_Sim_Stream(const Oni_Sim_Device_Config& config, OniSensorType type, std::vector<OniVideoMode> modes,
                   Serial_Worker& delivery);
    ~Oni_Sim_Stream() override;

    OniStatus setProperty(int propertyId, const void* data, int dataSize) override;
    OniStatus getProperty(int propertyId, void* data, int* pDataSize) override;
    OniBool isPropertySupported(int propertyId) override;
    int getRequiredFrameSize() override;
    OniStatus start() override;
    void stop() override;

private:
    bool Offers(const OniVideoMode& mode) const;
    const simcam::Lens& Lens() const;
    float Field_Of_View(bool horizontal) const;
    // Keeps the newest frame set for delivery; at most one delivery of a stream is queued, so a
    // slow reader drops frames as a device does instead of queueing them without bound.
    void Queue_Newest(std::shared_ptr<const simcam::Frame_Set> frames);
    void Deliver_Pending();
    void Deliver(const simcam::Frame_Set& frames);
    void Fill(const simcam::Frame_Set& frames, OniFrame& frame) const;

    Oni_Sim_Device_Config m_config;
    Serial_Worker& m_delivery;
    OniSensorType m_type;
    std::vector<OniVideoMode> m_modes;
    OniVideoMode m_mode;
    std::mutex m_mutex;  // guards m_device against start and stop from different threads
    std::unique_ptr<simcam::Device> m_device;
    int m_frame_index = 0;
    std::mutex m_pending_mutex;
    std::shared_ptr<const simcam::Frame_Set> m_pending;  // the newest frame set not delivered yet
};

// Bytes per pixel of the pixel formats this driver offers.
int Oni_Sim_Bytes_Per_Pixel(OniPixelFormat format);
