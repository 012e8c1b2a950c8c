#pragma once
// Colour-camera settings of a sensor: values are kept, images do not change.

#include <mutex>

#include "kinect1/Kinect1.h"

namespace kinect1 {

class Color_Settings : public Color_Camera_Settings {
public:
    static constexpr double Min_Exposure_Ms = 1.0;
    static constexpr double Max_Exposure_Ms = 4000.0;
    static constexpr std::int32_t Min_White_Balance = 2700;
    static constexpr std::int32_t Max_White_Balance = 6500;

    Result Set_Auto_Exposure(bool on) override;
    Result Get_Auto_Exposure(bool* on) override;
    Result Set_Exposure_Time(double ms) override;
    Result Get_Exposure_Time(double* ms) override;
    Result Get_Min_Exposure_Time(double* ms) override;
    Result Get_Max_Exposure_Time(double* ms) override;
    Result Set_Auto_White_Balance(bool on) override;
    Result Get_Auto_White_Balance(bool* on) override;
    Result Set_White_Balance(std::int32_t kelvin) override;
    Result Get_White_Balance(std::int32_t* kelvin) override;
    Result Get_Min_White_Balance(std::int32_t* kelvin) override;
    Result Get_Max_White_Balance(std::int32_t* kelvin) override;

private:
    template <class T>
    Result Read(const T& value, T* out);

    std::mutex m_mutex;
    bool m_auto_exposure = true;
    double m_exposure_ms = 33.0;
    bool m_auto_white_balance = true;
    std::int32_t m_white_balance = 4500;
};

}  // namespace kinect1
