#include "Kinect1_Color_Settings.h"

namespace kinect1 {

template <class T>
Result Color_Settings::Read(const T& value, T* out) {
    if (out == nullptr) return Error_Pointer;
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = value;
    return Ok;
}

Result Color_Settings::Set_Auto_Exposure(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_auto_exposure = on;
    return Ok;
}

Result Color_Settings::Get_Auto_Exposure(bool* on) { return Read(m_auto_exposure, on); }

Result Color_Settings::Set_Exposure_Time(double ms) {
    if (!(ms >= Min_Exposure_Ms && ms <= Max_Exposure_Ms)) return Error_Invalid_Argument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exposure_ms = ms;
    return Ok;
}

Result Color_Settings::Get_Exposure_Time(double* ms) { return Read(m_exposure_ms, ms); }

Result Color_Settings::Get_Min_Exposure_Time(double* ms) {
    if (ms == nullptr) return Error_Pointer;
    *ms = Min_Exposure_Ms;
    return Ok;
}

Result Color_Settings::Get_Max_Exposure_Time(double* ms) {
    if (ms == nullptr) return Error_Pointer;
    *ms = Max_Exposure_Ms;
    return Ok;
}

Result Color_Settings::Set_Auto_White_Balance(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_auto_white_balance = on;
    return Ok;
}

Result Color_Settings::Get_Auto_White_Balance(bool* on) { return Read(m_auto_white_balance, on); }

Result Color_Settings::Set_White_Balance(std::int32_t kelvin) {
    if (kelvin < Min_White_Balance || kelvin > Max_White_Balance) return Error_Invalid_Argument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_white_balance = kelvin;
    return Ok;
}

Result Color_Settings::Get_White_Balance(std::int32_t* kelvin) { return Read(m_white_balance, kelvin); }

Result Color_Settings::Get_Min_White_Balance(std::int32_t* kelvin) {
    if (kelvin == nullptr) return Error_Pointer;
    *kelvin = Min_White_Balance;
    return Ok;
}

Result Color_Settings::Get_Max_White_Balance(std::int32_t* kelvin) {
    if (kelvin == nullptr) return Error_Pointer;
    *kelvin = Max_White_Balance;
    return Ok;
}

}  // namespace kinect1
