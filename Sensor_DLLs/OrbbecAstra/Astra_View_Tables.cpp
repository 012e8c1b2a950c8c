#include "Astra_View_Tables.h"

#include <limits>

void Astra_View_Tables::Prepare_IR(float gamma) {
    if (IR_Filled && gamma == IR_Gamma) return;
    IR.resize(std::size_t(std::numeric_limits<uint16_t>::max()) + 1);
    for (std::size_t sample = 0; sample < IR.size(); ++sample) IR[sample] = Astra_IR_Grey(uint16_t(sample), gamma);
    IR_Gamma = gamma;
    IR_Filled = true;
}

void Astra_View_Tables::Prepare_Depth(const Astra_Depth_Scale& scale, float gamma) {
    if (Depth_Filled && gamma == Depth_Gamma && scale.min_mm == Depth_Scale.min_mm && scale.span == Depth_Scale.span)
        return;
    Depth.resize(std::size_t(std::numeric_limits<int16_t>::max()) + 1);
    for (std::size_t sample = 0; sample < Depth.size(); ++sample)
        Depth[sample] = Astra_Depth_Grey(int16_t(sample), scale, gamma);
    Depth_Gamma = gamma;
    Depth_Scale = scale;
    Depth_Filled = true;
}
