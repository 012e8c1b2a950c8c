// Device functions on the simulated cameras of family "k4a".
#include "K4A_Device.h"

#include <simcam/Geometry.h>
#include <simcam/Registry.h>


#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
constexpr const char *kFamily = "k4a";

// Guards the callback and its context, which belong together and must be replaced as a pair.
std::mutex g_log_mutex;
k4a_logging_message_cb_t *g_log_callback = nullptr;
void *g_log_context = nullptr;

// Unknown codes give 0. Configuration_Valid tests for that before it divides by the rate.
int Fps_Of(k4a_fps_t code)
{
    switch (code)
    {
    case K4A_FRAMES_PER_SECOND_5: return 5;
    case K4A_FRAMES_PER_SECOND_15: return 15;
    case K4A_FRAMES_PER_SECOND_30: return 30;
    default: return 0;
    }
}

// The buffer protocol shared by the serial number and the raw calibration.
k4a_buffer_result_t Copy_Out(const std::string &text, void *buffer, size_t *size)
{
    // *size is both input and output. It has to be present even when the caller only asks for the
    // length.
    if (!size)
        return K4A_BUFFER_RESULT_FAILED;
    // The terminating zero counts: a serial number of 12 characters needs 13 bytes.
    const size_t needed = text.size() + 1;
    // A null buffer is the usual way to ask for the size and is answered like a short one: nothing
    // is copied, and *size tells how much to allocate for the second call.
    if (!buffer || *size < needed)
    {
        *size = needed;
        return K4A_BUFFER_RESULT_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return K4A_BUFFER_RESULT_SUCCEEDED;
}

// Master and subordinate need their jack connected. Only a subordinate may have a delay, and it
// must stay below one frame period: at 30 fps the period is 33333 microseconds, so 33332 is the
// largest delay accepted.
bool Sync_Allowed(const k4a_device_s &device, const k4a_device_configuration_t &c, int period_usec)
{
    switch (c.wired_sync_mode)
    {
    case K4A_WIRED_SYNC_MODE_STANDALONE: return c.subordinate_delay_off_master_usec == 0;
    case K4A_WIRED_SYNC_MODE_MASTER: return device.extras.sync_out && c.subordinate_delay_off_master_usec == 0;
    case K4A_WIRED_SYNC_MODE_SUBORDINATE:
        return device.extras.sync_in && c.subordinate_delay_off_master_usec < uint32_t(period_usec);
    default: return false;
    }
}

// The checks a device makes before it starts its cameras.
bool Configuration_Valid(const k4a_device_s &device, const k4a_device_configuration_t &c)
{
    const int fps = Fps_Of(c.camera_fps);
    if (fps == 0)
        return false;
    const bool color_on = c.color_resolution != K4A_COLOR_RESOLUTION_OFF;
    const bool depth_on = c.depth_mode != K4A_DEPTH_MODE_OFF;
    int w = 0, h = 0;
    // At least one camera must be on. The size lookups are called for their result alone, which
    // tells whether the code is known; w and h are not used further.
    if ((!color_on && !depth_on) || (color_on && !k4a_color_resolution_size(c.color_resolution, &w, &h)) ||
        (depth_on && !k4a_depth_mode_size(c.depth_mode, &w, &h)))
        return false;
    // The colour format matters only while colour is on; with colour off it may hold anything.
    if (color_on && c.color_format != K4A_IMAGE_FORMAT_COLOR_MJPG && c.color_format != K4A_IMAGE_FORMAT_COLOR_BGRA32)
        return false;
    // The same limit shapes the mode list in Add_Camera_Modes. The two must agree, or a
    // configuration would pass here and ask for a mode the device was not given.
    if (fps == 30 && (c.color_resolution == K4A_COLOR_RESOLUTION_3072P || c.depth_mode == K4A_DEPTH_MODE_WFOV_UNBINNED))
        return false;
    // Synchronised sets need both cameras, as neither alone could complete one.
    if (c.synchronized_images_only && (!color_on || !depth_on))
        return false;
    // Whole microseconds, rounded down: 33333 at 30 fps, 66666 at 15 and 200000 at 5. The depth
    // delay must lie strictly within one period either way, so at 30 fps from -33332 to 33332.
    const int period_usec = 1000000 / fps;
    if (c.depth_delay_off_color_usec <= -period_usec || c.depth_delay_off_color_usec >= period_usec)
        return false;
    return Sync_Allowed(device, c, period_usec);
}

// Appends a mode unless the same size and rate is already listed. Existing entries keep their
// place, which keeps the configured modes ahead of the added ones.
void Add_Mode(std::vector<simcam::Stream_Mode> &modes, int width, int height, int fps)
{
    for (const simcam::Stream_Mode &m : modes)
        if (m.width == width && m.height == height && m.fps == fps)
            return;
    modes.push_back({width, height, fps});
}

// An Azure Kinect has every colour resolution and depth mode of its SDK (the largest of each only
// up to 15 fps), whatever modes its configuration lists; other cameras reached through this
// interface have only the modes configured. Added after the configured ones, which keep their lenses.
void Add_Camera_Modes(simcam::Device_Description &description)
{
    for (int fps : {30, 15, 5})
    {
        // Counts through the resolution codes, which relies on them being consecutive. The depth
        // loop below does the same.
        for (int code = K4A_COLOR_RESOLUTION_720P; code <= K4A_COLOR_RESOLUTION_3072P; ++code)
        {
            int w = 0, h = 0;
            if ((fps != 30 || code != K4A_COLOR_RESOLUTION_3072P) &&
                k4a_color_resolution_size(k4a_color_resolution_t(code), &w, &h))
                Add_Mode(description.color_modes, w, h, fps);
        }
        for (int mode = K4A_DEPTH_MODE_NFOV_2X2BINNED; mode <= K4A_DEPTH_MODE_WFOV_UNBINNED; ++mode)
        {
            int w = 0, h = 0;
            if ((fps != 30 || mode != K4A_DEPTH_MODE_WFOV_UNBINNED) && k4a_depth_mode_size(k4a_depth_mode_t(mode), &w, &h))
            {
                // Depth and IR get the same modes, because Selection_Of requests IR along with
                // each depth stream.
                Add_Mode(description.depth_modes, w, h, fps);
                Add_Mode(description.ir_modes, w, h, fps);
            }
        }
    }
}

// Expects a configuration that has passed Configuration_Valid. A camera that is off keeps the
// default size of its stream, and the flags below take a width above 0 as the sign that depth is
// on.
simcam::Stream_Selection Selection_Of(const k4a_device_configuration_t &c)
{
    simcam::Stream_Selection s;
    const int fps = Fps_Of(c.camera_fps);
    if (c.depth_mode != K4A_DEPTH_MODE_OFF && k4a_depth_mode_size(c.depth_mode, &s.depth.width, &s.depth.height))
        s.depth.fps = fps;
    if (c.color_resolution != K4A_COLOR_RESOLUTION_OFF &&
        k4a_color_resolution_size(c.color_resolution, &s.color.width, &s.color.height))
        s.color.fps = fps;
    // IR and bodies come with the depth camera. In passive IR mode the depth stream is selected as
    // well, and K4A_Capture_From then leaves the depth image out.
    s.ir = s.depth.width > 0;
    s.points = false;
    s.bodies = s.depth.width > 0;
    return s;
}

// Writes a plain pinhole camera: the memset leaves the distortion terms and the metric radius at
// zero. The extrinsics are left to the caller.
void Fill_Camera(const simcam::Lens &lens, k4a_calibration_camera_t &camera)
{
    std::memset(&camera.intrinsics, 0, sizeof(camera.intrinsics));
    camera.intrinsics.cx = float(lens.cx);
    camera.intrinsics.cy = float(lens.cy);
    camera.intrinsics.fx = float(lens.fx);
    camera.intrinsics.fy = float(lens.fy);
    camera.resolution_width = lens.width;
    camera.resolution_height = lens.height;
}

// Copies the values in the same order and narrows them to float. The translation is not scaled,
// unlike that of the raw block, which is converted from metres.
k4a_calibration_extrinsics_t Extrinsics_Of(const simcam::Rigid_Transform &t)
{
    k4a_calibration_extrinsics_t e;
    for (int i = 0; i < 9; ++i)
        e.rotation[i] = float(t.rotation[i]);
    for (int i = 0; i < 3; ++i)
        e.translation[i] = float(t.translation[i]);
    return e;
}
}  // namespace

uint32_t k4a_device_get_installed_count(void)
{
    return uint32_t(simcam::Devices_Of_Family(kFamily).size());
}

// *device is cleared first, so a failed open leaves a null handle. The index refers to the
// registry list as fetched in this call.
k4a_result_t k4a_device_open(uint32_t index, k4a_device_t *device)
{
    if (!device)
        return K4A_RESULT_FAILED;
    *device = nullptr;
    const std::vector<simcam::Device_Description> devices = simcam::Devices_Of_Family(kFamily);
    if (index >= devices.size())
        return K4A_RESULT_FAILED;
    k4a_device_s *opened = new (std::nothrow) k4a_device_s;
    if (!opened)
        return K4A_RESULT_FAILED;
    // A copy, so that the modes added below apply to this opened device and not to the registry
    // list.
    simcam::Device_Description description = devices[index];
    opened->extras = K4A_Extras_For(description.serial);
    if (opened->extras.firmware_signature == K4A_FIRMWARE_SIGNATURE_MSFT)
        Add_Camera_Modes(description);
    // Built only now because it takes the description with the complete mode list.
    opened->device = std::make_unique<simcam::Device>(description);
    if (opened->device->Open() != simcam::Status_OK)
    {
        delete opened;
        return K4A_RESULT_FAILED;
    }
    *device = opened;
    return K4A_RESULT_SUCCEEDED;
}

// Stops the cameras before closing, since the stream runs on the device that is about to go away.
// The handle must not be used afterwards.
void k4a_device_close(k4a_device_t device)
{
    if (!device)
        return;
    k4a_device_stop_cameras(device);
    device->device->Close();
    delete device;
}

k4a_buffer_result_t k4a_device_get_serialnum(k4a_device_t device, char *serial_number, size_t *size)
{
    if (!device)
        return K4A_BUFFER_RESULT_FAILED;
    return Copy_Out(device->device->Description().serial, serial_number, size);
}

// The version numbers are the same for each simulated device; only the firmware signature comes
// from its extras.
k4a_result_t k4a_device_get_version(k4a_device_t device, k4a_hardware_version_t *version)
{
    if (!device || !version)
        return K4A_RESULT_FAILED;
    std::memset(version, 0, sizeof(*version));
    version->rgb = {1, 6, 110};
    version->depth = {1, 6, 79};
    version->audio = {1, 6, 14};
    version->depth_sensor = {6109, 7, 0};
    version->firmware_signature = device->extras.firmware_signature;
    return K4A_RESULT_SUCCEEDED;
}

// Reports the same flags that Sync_Allowed tests, so a caller can tell beforehand which wired sync
// modes will be accepted.
k4a_result_t k4a_device_get_sync_jack(k4a_device_t device, bool *sync_in_jack_connected, bool *sync_out_jack_connected)
{
    if (!device || !sync_in_jack_connected || !sync_out_jack_connected)
        return K4A_RESULT_FAILED;
    *sync_in_jack_connected = device->extras.sync_in;
    *sync_out_jack_connected = device->extras.sync_out;
    return K4A_RESULT_SUCCEEDED;
}

// Running cameras must be stopped before they can be started with another configuration; a second
// start fails and leaves the running stream as it is.
k4a_result_t k4a_device_start_cameras(k4a_device_t device, const k4a_device_configuration_t *config)
{
    if (!device || !config || device->started || !Configuration_Valid(*device, *config))
        return K4A_RESULT_FAILED;
    if (device->device->Start_Realtime(Selection_Of(*config)) != simcam::Status_OK)
        return K4A_RESULT_FAILED;
    // Stored only after the stream has started, so a failed start does not change it. Captures are
    // built from this copy and not from the caller's struct.
    device->config = *config;
    device->started = true;
    return K4A_RESULT_SUCCEEDED;
}

// Does nothing when the cameras are not running, which lets k4a_device_close call it
// unconditionally.
void k4a_device_stop_cameras(k4a_device_t device)
{
    if (!device || !device->started)
        return;
    device->device->Stop();
    device->started = false;
}

// There is no simulated IMU: starting it fails and stopping it has no effect.
k4a_result_t k4a_device_start_imu(k4a_device_t) { return K4A_RESULT_FAILED; }
void k4a_device_stop_imu(k4a_device_t) {}
// Returns at once whatever the timeout, and reports one for each device that is not null.
k4a_wait_result_t k4a_device_get_imu_sample(k4a_device_t device, k4a_imu_sample_t *, int32_t)
{
    return device ? K4A_WAIT_RESULT_TIMEOUT : K4A_WAIT_RESULT_FAILED;
}

// Waits for a frame set and wraps it in a new capture with one reference, which the caller
// releases. After the argument checks *capture is null unless the call succeeds.
k4a_wait_result_t k4a_device_get_capture(k4a_device_t device, k4a_capture_t *capture, int32_t timeout_ms)
{
    if (!device || !capture || !device->started)
        return K4A_WAIT_RESULT_FAILED;
    *capture = nullptr;
    std::shared_ptr<const simcam::Frame_Set> frames;
    // The endless wait is cut into slices of 1000 so that started is looked at again between them.
    // If the cameras are stopped meanwhile, the loop ends without frames and the call returns a
    // timeout.
    if (timeout_ms == K4A_WAIT_INFINITE)
        while (!frames && device->started)
            frames = device->device->Wait(1000);
    else
        frames = device->device->Wait(timeout_ms < 0 ? 0 : timeout_ms);
    if (!frames)
        return K4A_WAIT_RESULT_TIMEOUT;
    // Taken after the wait, so a caller waiting for frames does not block another that is
    // converting some. It covers the conversion, which shares the device's JPEG encoder.
    std::lock_guard<std::mutex> lock(device->capture_mutex);
    *capture = K4A_Capture_From(*device, *frames);
    if (!*capture)
        return K4A_WAIT_RESULT_FAILED;
    (*capture)->frames = frames;
    (*capture)->body_id_offset = device->extras.body_id_offset;
    return K4A_WAIT_RESULT_SUCCEEDED;
}

// Built from the device description, without the raw block. The depth mode must be a real one;
// colour may be off, which leaves its size and intrinsics zero.
k4a_result_t k4a_device_get_calibration(k4a_device_t device, k4a_depth_mode_t depth_mode,
                                        k4a_color_resolution_t color_resolution, k4a_calibration_t *calibration)
{
    int dw = 0, dh = 0, cw = 0, ch = 0;
    if (!device || !calibration || device->device->Description().failures.calibration_missing ||
        !k4a_depth_mode_size(depth_mode, &dw, &dh) ||
        (color_resolution != K4A_COLOR_RESOLUTION_OFF && !k4a_color_resolution_size(color_resolution, &cw, &ch)))
        return K4A_RESULT_FAILED;
    const simcam::Device_Description &d = device->device->Description();
    k4a_calibration_t out;
    std::memset(&out, 0, sizeof(out));
    out.depth_mode = depth_mode;
    out.color_resolution = color_resolution;
    const k4a_calibration_extrinsics_t depth_to_color = Extrinsics_Of(d.depth_to_color);
    // Inverted before the values are narrowed to float, so the rounding does not enter the
    // inverse.
    const k4a_calibration_extrinsics_t color_to_depth = Extrinsics_Of(simcam::Pinhole_Geometry::Inverse(d.depth_to_color));
    out.extrinsics[0][0] = Extrinsics_Of(simcam::Rigid_Transform{});
    out.extrinsics[1][1] = out.extrinsics[0][0];
    out.extrinsics[0][1] = depth_to_color;
    out.extrinsics[1][0] = color_to_depth;
    out.depth_camera_calibration.extrinsics = out.extrinsics[0][0];
    // The description holds one lens per camera, which is adapted here to the image size of the
    // requested mode.
    Fill_Camera(simcam::Scale_Lens(d.depth_lens, dw, dh), out.depth_camera_calibration);
    out.color_camera_calibration.extrinsics = depth_to_color;
    if (color_resolution != K4A_COLOR_RESOLUTION_OFF)
        Fill_Camera(simcam::Scale_Lens(d.color_lens, cw, ch), out.color_camera_calibration);
    *calibration = out;
    return K4A_RESULT_SUCCEEDED;
}

// Yields JSON text with its terminating zero, the input k4a_calibration_get_from_raw expects.
// Copy_Out handles the size query, so callers usually call twice.
k4a_buffer_result_t k4a_device_get_raw_calibration(k4a_device_t device, uint8_t *data, size_t *data_size)
{
    if (!device || device->device->Description().failures.calibration_missing)
        return K4A_BUFFER_RESULT_FAILED;
    return Copy_Out(K4A_Raw_Calibration(device->device->Description()), data, data_size);
}

k4a_result_t k4a_device_set_color_control(k4a_device_t device, k4a_color_control_command_t command,
                                          k4a_color_control_mode_t mode, int32_t value)
{
    // The range test relies on exposure time being the first command code and powerline frequency
    // the last.
    if (!device || command < K4A_COLOR_CONTROL_EXPOSURE_TIME_ABSOLUTE || command > K4A_COLOR_CONTROL_POWERLINE_FREQUENCY ||
        (mode != K4A_COLOR_CONTROL_MODE_AUTO && mode != K4A_COLOR_CONTROL_MODE_MANUAL))
        return K4A_RESULT_FAILED;
    std::lock_guard<std::mutex> lock(device->controls_mutex);
    // Keeps just the latest mode and value of a command, for k4a_device_get_color_control to read
    // back.
    device->controls[int(command)] = {mode, value};
    return K4A_RESULT_SUCCEEDED;
}

// A command that was never set reads as automatic with value 0.
k4a_result_t k4a_device_get_color_control(k4a_device_t device, k4a_color_control_command_t command,
                                          k4a_color_control_mode_t *mode, int32_t *value)
{
    if (!device || !mode || !value)
        return K4A_RESULT_FAILED;
    std::lock_guard<std::mutex> lock(device->controls_mutex);
    const auto found = device->controls.find(int(command));
    *mode = found == device->controls.end() ? K4A_COLOR_CONTROL_MODE_AUTO : found->second.first;
    *value = found == device->controls.end() ? 0 : found->second.second;
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_set_debug_message_handler(k4a_logging_message_cb_t *message_cb, void *message_cb_context,
                                           k4a_log_level_t)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_callback = message_cb;
    g_log_context = message_cb_context;
    return K4A_RESULT_SUCCEEDED;
}
