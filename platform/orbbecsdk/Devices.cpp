// Context, logger settings, device list, device information and properties.
#include <mutex>

#include "Internals.h"
#include "simcam/Registry.h"

namespace ob {

namespace {

const char* const Family = "orbbec";

std::mutex& Logger_Mutex() {
    static std::mutex mutex;
    return mutex;
}

Stand_In_Logger& Logger() {
    static Stand_In_Logger logger;
    return logger;
}

std::mutex& Registry_Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<Device_State>>& Registry() {
    static std::map<std::string, std::shared_ptr<Device_State>> states;
    return states;
}

void Add_Defaults(Device_State& state) {
    const OBPropertyID writable[] = {OB_PROP_DEPTH_MIRROR_BOOL, OB_PROP_IR_MIRROR_BOOL, OB_PROP_COLOR_MIRROR_BOOL,
                                     OB_PROP_LASER_ENERGY_LEVEL_INT, OB_PROP_COLOR_AUTO_EXPOSURE_BOOL,
                                     OB_PROP_COLOR_EXPOSURE_INT};
    for (OBPropertyID id : writable) state.properties[id] = Property{OB_PERMISSION_READ_WRITE, 0};
    for (OBPropertyID id : Refused_Mirrors(state.description.serial))
        state.properties[id] = Property{OB_PERMISSION_READ, 0};
    state.properties[OB_PROP_MIN_DEPTH_INT] =
        Property{OB_PERMISSION_READ, static_cast<int>(state.description.min_depth_mm)};
    state.properties[OB_PROP_MAX_DEPTH_INT] =
        Property{OB_PERMISSION_READ, static_cast<int>(state.description.max_depth_mm)};
}

Property& Checked(Device_State& state, OBPropertyID id, OBPermissionType needed) {
    auto found = state.properties.find(id);
    if (found == state.properties.end() || (found->second.permission & needed) != needed) {
        throw Error("property " + std::to_string(static_cast<int>(id)) + " not supported");
    }
    return found->second;
}

}  // namespace

std::shared_ptr<Device_State> Device_State_Of(const simcam::Device_Description& description) {
    std::lock_guard<std::mutex> lock(Registry_Mutex());
    std::shared_ptr<Device_State>& state = Registry()[description.serial];
    if (!state) {
        state = std::make_shared<Device_State>();
        state->description = description;
        Add_Defaults(*state);
    }
    return state;
}

Stand_In_Logger Stand_In_Logger_Settings() {
    std::lock_guard<std::mutex> lock(Logger_Mutex());
    return Logger();
}

void Stand_In_Set_Permission(const std::string& serial, OBPropertyID property, OBPermissionType permission) {
    simcam::Device_Description description = simcam::Default_Device(Family, serial);
    for (const simcam::Device_Description& d : simcam::Devices_Of_Family(Family)) {
        if (d.serial == serial) description = d;
    }
    std::shared_ptr<Device_State> state = Device_State_Of(description);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->properties[property].permission = permission;
}

// ---- context ---------------------------------------------------------------------------------

Context::Context(const char*) {}

std::shared_ptr<DeviceList> Context::queryDeviceList() const {
    std::vector<std::shared_ptr<Device_State>> states;
    for (const simcam::Device_Description& d : simcam::Devices_Of_Family(Family)) states.push_back(Device_State_Of(d));
    return std::make_shared<DeviceList>(std::move(states));
}

void Context::setLoggerSeverity(OBLogSeverity severity) {
    std::lock_guard<std::mutex> lock(Logger_Mutex());
    Logger().severity = severity;
}

void Context::setLoggerToFile(OBLogSeverity severity, const char* directory) {
    std::lock_guard<std::mutex> lock(Logger_Mutex());
    Logger().file_severity = severity;
    Logger().file_directory = directory != nullptr ? directory : "";
}

void Context::setLoggerToConsole(OBLogSeverity severity) {
    std::lock_guard<std::mutex> lock(Logger_Mutex());
    Logger().console_severity = severity;
}

// ---- devices ---------------------------------------------------------------------------------

DeviceList::DeviceList(std::vector<std::shared_ptr<Device_State>> devices) : m_devices(std::move(devices)) {}

std::shared_ptr<Device> DeviceList::getDevice(uint32_t index) const {
    if (index >= m_devices.size()) throw Error("device index " + std::to_string(index) + " out of range");
    return std::make_shared<Device>(m_devices[index]);
}

DeviceInfo::DeviceInfo(std::string name, std::string serial, std::string usb_type)
    : m_name(std::move(name)), m_serial(std::move(serial)), m_usb(std::move(usb_type)) {}

Device::Device(std::shared_ptr<Device_State> state) : m_state(std::move(state)) {}

std::shared_ptr<DeviceInfo> Device::getDeviceInfo() const {
    const simcam::Device_Description& d = m_state->description;
    return std::make_shared<DeviceInfo>(d.name, d.serial, "USB" + d.usb_type);
}

bool Device::isPropertySupported(OBPropertyID property, OBPermissionType permission) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto found = m_state->properties.find(property);
    return found != m_state->properties.end() && permission != OB_PERMISSION_DENY &&
           (found->second.permission & permission) == permission;
}

void Device::setBoolProperty(OBPropertyID property, bool value) { setIntProperty(property, value ? 1 : 0); }

bool Device::getBoolProperty(OBPropertyID property) const { return getIntProperty(property) != 0; }

void Device::setIntProperty(OBPropertyID property, int value) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Checked(*m_state, property, OB_PERMISSION_WRITE).value = value;
}

int Device::getIntProperty(OBPropertyID property) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return Checked(*m_state, property, OB_PERMISSION_READ).value;
}

}  // namespace ob
