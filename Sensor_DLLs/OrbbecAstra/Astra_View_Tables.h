#pragma once
// The view values of every infrared and depth sample for the current gamma and depth range,
// worked out once per setting instead of once per pixel. Each entry is what Astra_IR_Grey or
// Astra_Depth_Grey gives for that sample.

#include <cstdint>
#include <vector>

#include "Astra_Rules.h"

class Astra_View_Tables {
public:
    // Refills the infrared table when the gamma changed.
    void Prepare_IR(float gamma);
    uint8_t IR_Grey(uint16_t sample) const { return IR[sample]; }

    // Refills the depth table when the scale or the gamma changed.
    void Prepare_Depth(const Astra_Depth_Scale& scale, float gamma);
    int Depth_Grey(int16_t sample) const { return sample > 0 ? Depth[std::size_t(sample)] : 0; }

private:
    std::vector<uint8_t> IR;    // by 16-bit sample
    std::vector<int> Depth;     // by positive sample (0 to 32767)
    bool IR_Filled = false, Depth_Filled = false;
    float IR_Gamma = 0.0f, Depth_Gamma = 0.0f;
    Astra_Depth_Scale Depth_Scale;
};
