#pragma once
// Host runs of two simulated Astra models with body tracking.

namespace tarnel_test {

// An Astra (chip 1, product 1281) and a later model (chip 3, product 1028) with body tracking. The
// host's advanced settings pick small modes so both keep their rate under sanitizers.
inline constexpr const char* Two_Astra_Devices = R"({ "devices": [
  { "family": "astra", "name": "Astra", "serial": "AS1", "chip_id": 1, "usb_product_id": 1281, "seed": 1,
    "body_tracking": true,
    "depth_modes": [[640, 480, 30], [160, 120, 30]], "ir_modes": [[640, 480, 30], [160, 120, 30]],
    "color_modes": [[640, 480, 30], [320, 240, 30]],
    "depth_lens": {"width": 160, "height": 120, "fx": 130, "fy": 130, "cx": 79.5, "cy": 59.5},
    "color_lens": {"width": 320, "height": 240, "fx": 280, "fy": 280, "cx": 159.5, "cy": 119.5} },
  { "family": "astra", "name": "Astra Pro", "serial": "AS2", "chip_id": 3, "usb_product_id": 1028, "seed": 2,
    "body_tracking": true,
    "depth_modes": [[640, 400, 30], [160, 120, 30]], "ir_modes": [[640, 400, 30], [160, 120, 30]],
    "color_modes": [[640, 480, 30], [320, 240, 30]],
    "depth_lens": {"width": 160, "height": 120, "fx": 130, "fy": 130, "cx": 79.5, "cy": 59.5},
    "color_lens": {"width": 320, "height": 240, "fx": 280, "fy": 280, "cx": 159.5, "cy": 119.5},
    "pose": {"position_mm": [400, 1000, 0], "yaw_deg": -10} } ] })";

}  // namespace tarnel_test
