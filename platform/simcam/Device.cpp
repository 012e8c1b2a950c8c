#include "simcam/Device.h"

#include <chrono>
#include <stdexcept>

#include "Renderer.h"

namespace simcam {

Device::Device(const Device_Description& description)
    : m_description(description), m_clock(description.clock, description.seed)
{
}

Device::~Device() { Close(); }

int Device::Open()
{
    if (m_description.failures.open_fails) return Status_Failed;
    m_open = true;
    return Status_OK;
}

int Device::Check_Start(const Stream_Selection&) const
{
    if (!m_open) return Status_Not_Open;
    if (m_description.failures.start_error != 0) return m_description.failures.start_error;
    return Status_OK;
}

int Device::Start(const Stream_Selection& selection)
{
    const int status = Check_Start(selection);
    if (status != Status_OK) return status;
    m_selection = selection;
    m_started = true;
    m_next_index = 0;
    return Status_OK;
}

void Device::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_started = false;
}

void Device::Close()
{
    Stop();
    m_open = false;
}

bool Device::Step(Frame_Set&) { return false; }
int Device::Start_Realtime(const Stream_Selection& selection) { return Start(selection); }
std::shared_ptr<const Frame_Set> Device::Poll() { return nullptr; }
std::shared_ptr<const Frame_Set> Device::Wait(int) { return nullptr; }

void Device::Set_Callback(std::function<void(std::shared_ptr<const Frame_Set>)> callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

bool Device::Get_Calibration(Calibration& out) const
{
    if (m_description.failures.calibration_missing) return false;
    out.depth_lens = m_geometry.Depth_Lens();
    out.color_lens = m_geometry.Color_Lens();
    out.depth_to_color = m_description.depth_to_color;
    return true;
}

double Device::Host_Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t Device::Device_Time_Now() const { return m_clock.Ticks_Exact(Host_Seconds() - m_start_host_time); }

bool Device::Render(std::uint64_t, double, double, Frame_Set&) { return false; }
bool Device::In_Gap(double) const { return false; }
void Device::Producer_Loop() {}
void Device::Select_Lenses(const Stream_Selection&) {}

}  // namespace simcam
