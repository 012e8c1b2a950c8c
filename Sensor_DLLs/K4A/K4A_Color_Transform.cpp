#include "K4A_Color_Transform.h"

#include <cmath>

namespace {

const float Typical_Transform[16] = {0.999838f,  -0.001642f, 0.017938f, 0.0f, -0.000262f, 0.994403f, 0.105649f, 0.0f,
                                     -0.018011f, -0.105637f, 0.994242f, 0.0f, 0.032073f,  -0.002618f, 0.00438f, 1.0f};

bool Has_Translation(const float t[3]) {
    return std::fabs(t[0]) >= 0.01f || std::fabs(t[1]) >= 0.01f || std::fabs(t[2]) >= 0.01f;
}

}  // namespace

cml::matrix44f_c K4A_Color_To_Depth_Transform(const k4a_calibration_extrinsics_t& e, cml::EulerOrder order) {
    cml::matrix44f_c m;
    if (Has_Translation(e.translation)) {
        cml::matrix44f_c r;
        r.identity();
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) r(col, row) = e.rotation[row * 3 + col];  // read column-major
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        cml::matrix_to_euler(r, a1, a2, a3, order, 1e-4f);
        cml::matrix_rotation_euler(m, a1, -a2, a3, order);
        m(0, 3) = 0.001f * e.translation[0];
        m(1, 3) = -0.001f * e.translation[1];
        m(2, 3) = -0.001f * e.translation[2];
    } else {
        for (int i = 0; i < 16; ++i) m(i % 4, i / 4) = Typical_Transform[i];
    }
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            if (!std::isfinite(m(row, col))) m(row, col) = 0.0f;
    return m;
}
