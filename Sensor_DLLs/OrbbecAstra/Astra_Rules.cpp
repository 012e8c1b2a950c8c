#include "Astra_Rules.h"

#include <algorithm>
#include <cstring>

#include "Joint_Type.h"
#include "Sensor_Base.h"
#include "zHelpers.h"

QString Astra_Status_To_String(astra_status_t status) {
    switch (status) {
        case ASTRA_STATUS_SUCCESS: return "Success";
        case ASTRA_STATUS_INVALID_PARAMETER: return "Invalid parameter";
        case ASTRA_STATUS_DEVICE_ERROR: return "Device error";
        case ASTRA_STATUS_TIMEOUT: return "Timeout";
        case ASTRA_STATUS_INVALID_PARAMETER_TOKEN: return "Invalid parameter token";
        case ASTRA_STATUS_INVALID_OPERATION: return "Invalid operation";
        case ASTRA_STATUS_INTERNAL_ERROR: return "Internal error";
        case ASTRA_STATUS_UNINITIALIZED: return "Uninitialized";
    }
    return "Unknown";
}

int Astra_Kind_From_Product(int product_id, int kind) {
    switch (product_id) {
        case 1025: return 4;
        case 1026: return 5;
        case 1028: return 6;
        case 1281: return 1;
        case 1291: return 2;
        default: return kind;
    }
}

void Astra_Default_Resolutions(int kind, Sensor_Resolution& color, Sensor_Resolution& ir, Sensor_Resolution& depth) {
    switch (kind) {
        case 1: color = ir = depth = Sensor_Resolution{640, 480, 30}; break;
        case 2:
            color = Sensor_Resolution{640, 480, 30};
            ir = depth = Sensor_Resolution{640, 400, 60};
            break;
        case 3:
            color = Sensor_Resolution{640, 480, 30};
            ir = depth = Sensor_Resolution{640, 400, 30};
            break;
        default: break;
    }
}

namespace {

bool Is(const Sensor_Resolution& r, int width, int height) { return r.Width == width && r.Height == height; }

bool Always_Dropped(const Sensor_Resolution& r) {
    return r.Width <= 320 || r.Height <= 240 || Is(r, 400, 640) || Is(r, 800, 1280) || r.FPS == 25;
}

bool Dropped_For_Kind(const Sensor_Resolution& r, int kind, int stream) {
    switch (kind) {
        case 1:
            return Is(r, 640, 400) || Is(r, 1280, 720) || Is(r, 1280, 800) || Is(r, 1280, 960) || Is(r, 1280, 1024);
        case 6:
            if (stream == 1) return Is(r, 1280, 720);
            return stream == 4 && (Is(r, 1280, 960) || Is(r, 1280, 800) || Is(r, 640, 480));
        case 2: return stream == 4 && (Is(r, 1280, 800) || Is(r, 640, 480));
        case 3: return stream == 4 && (r.FPS == 60 || r.Width == 1280 || Is(r, 640, 480));
        default: return false;
    }
}

}  // namespace

void Astra_Filter_Resolutions(QVector<Sensor_Resolution>& resolutions, int kind, int stream) {
    Remove_Duplicate_Resolutions(resolutions);
    resolutions.erase(std::remove_if(resolutions.begin(), resolutions.end(),
                                     [kind, stream](const Sensor_Resolution& r) {
                                         return Always_Dropped(r) || Dropped_For_Kind(r, kind, stream);
                                     }),
                      resolutions.end());
    Sensor_Base::Sort_Resolutions(resolutions);
}

bool Astra_View_Pixel_To_Grid(const Astra_View& view, const Astra_View& grid, float u, float v, float& column,
                              float& row) {
    if (view.width < 1 || view.height < 1 || grid.width < 1 || grid.height < 1) return false;
    if (!(u >= 0.0f && v >= 0.0f && u < float(view.width) && v < float(view.height))) return false;
    column = (u + 0.5f) * float(grid.width) / float(view.width) - 0.5f;
    row = (v + 0.5f) * float(grid.height) / float(view.height) - 0.5f;
    if (view.mirrored != grid.mirrored) column = float(grid.width - 1) - column;
    return column >= 0.0f && row >= 0.0f && column < float(grid.width) && row < float(grid.height);
}

void Astra_Fill_Grid_UVs(const Astra_View& view, const Astra_View& grid, float* uvs) {
    if (view.width < 1 || view.height < 1 || grid.width < 1 || grid.height < 1) return;
    const bool turned = view.mirrored != grid.mirrored;
    for (int row = 0; row < grid.height; ++row) {
        const float v = (float(row) + 0.5f) * float(view.height) / float(grid.height) - 0.5f;
        for (int column = 0; column < grid.width; ++column) {
            const int seen = turned ? grid.width - 1 - column : column;
            const float u = (float(seen) + 0.5f) * float(view.width) / float(grid.width) - 0.5f;
            float* uv = uvs + 2 * (size_t(row) * size_t(grid.width) + size_t(column));
            uv[0] = std::min(std::max(u, 0.0f), float(view.width - 1)) / float(view.width);
            uv[1] = std::min(std::max(v, 0.0f), float(view.height - 1)) / float(view.height);
        }
    }
}

cml::matrix44f_c Astra_Color_To_Infrared_Camera(int kind, const cml::matrix44f_c& calibration_color_to_depth) {
    if (kind != 2) return calibration_color_to_depth;
    cml::matrix44f_c offset;
    offset.identity();
    cml::matrix_set_translation(offset, 0.025103f, -0.000596f, -0.001f);
    return offset;
}

uint8_t Astra_IR_Grey(uint16_t sample, float gamma) {
    if (gamma == 0.0f) gamma = 1.0f;
    if (gamma == 1.0f) return static_cast<uint8_t>(static_cast<int>(sample * 255.0f / 1024.0f));
    return static_cast<uint8_t>(static_cast<int>(255.0f * Fast_Pow(sample / 1024.0f, 1.0f / gamma)));
}

Astra_Depth_Scale Astra_Depth_Scale_Of(float min_depth, float max_depth) {
    Astra_Depth_Scale scale;
    scale.min_mm = static_cast<int>(1000.0f * min_depth);
    scale.span = (static_cast<int>(1000.0f * max_depth) - scale.min_mm) / 255;
    if (scale.span == 0) scale.span = 1;
    return scale;
}

int Astra_Depth_Grey(int16_t sample, const Astra_Depth_Scale& scale, float gamma) {
    if (gamma == 0.0f) gamma = 1.0f;
    int grey = sample > 0 ? 255 - (sample - scale.min_mm) / scale.span : 0;
    if (gamma != 1.0f && grey > 0) grey = static_cast<int>(255.0f * Fast_Pow(grey / 255.0f, 1.0f / gamma));
    return grey;
}

void Astra_Copy_Color(const uint8_t* source, uint8_t* destination, int width, int height, int shift, bool mirrored) {
    const long total = static_cast<long>(width) * height;
    if (!mirrored) {
        // Pixel i lands on i + shift: one block, the pixels shifted out of the image dropped.
        const long first = std::max(0L, -static_cast<long>(shift));
        const long last = total - 1 - std::max(0L, static_cast<long>(shift));
        if (last >= first)
            std::memcpy(destination + 3 * (first + shift), source + 3 * first, size_t(3 * (last - first + 1)));
        return;
    }
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const long i = std::min(std::max(0L, static_cast<long>(r) * width + c), total - 1 - shift);
            const long d = shift + static_cast<long>(r) * width + (width - 1 - c);
            if (i < 0 || d < 0 || d >= total) continue;
            std::copy(source + 3 * i, source + 3 * i + 3, destination + 3 * d);
        }
    }
}

int Astra_Joint_From_Sdk(int sdk_joint_type) {
    static const int table[] = {Joint_Head,       Joint_Chest,      Joint_UpperArm_L, Joint_ForeArm_L,
                                Joint_FingerTips_L, Joint_UpperArm_R, Joint_ForeArm_R,  Joint_FingerTips_R,
                                Joint_Spine,      Joint_Waist,      Joint_UpperLeg_L, Joint_LowerLeg_L,
                                Joint_Foot_L,     Joint_UpperLeg_R, Joint_LowerLeg_R, Joint_Foot_R,
                                Joint_Hand_L,     Joint_Hand_R,     Joint_Neck};
    if (sdk_joint_type < 0 || sdk_joint_type >= static_cast<int>(sizeof(table) / sizeof(table[0]))) return Joint_Waist;
    return table[sdk_joint_type];
}

float Astra_Joint_Confidence(int sdk_joint_status) {
    if (sdk_joint_status == 1) return 0.5f;
    if (sdk_joint_status == 2) return 1.0f;
    return 0.0f;
}

double Astra_Joint_Depth_Factor(int joint) {
    switch (joint) {
        case Joint_Waist: case Joint_Neck: case Joint_Foot_L: case Joint_Foot_R: case Joint_ForeArm_L:
        case Joint_ForeArm_R: return 0.03;
        case Joint_Spine: case Joint_Chest: return 0.05;
        case Joint_Head: case Joint_UpperLeg_L: case Joint_UpperLeg_R: case Joint_Collar_L: case Joint_UpperArm_L:
        case Joint_Hand_L: case Joint_Collar_R: case Joint_UpperArm_R: case Joint_Hand_R: return 0.02;
        default: return 0.0;
    }
}

namespace {

void Set_Joint(const astra_joint_t& joint, const Astra_Body_Frame_Sizes& sizes, zBody_raw& out) {
    const int k = Astra_Joint_From_Sdk(joint.joint_type);
    out.conf[k] = Astra_Joint_Confidence(joint.status);
    const float x = joint.depth_position.x, y = joint.depth_position.y;
    if (sizes.depth_width != 0) out.pos_depth_2D[k][0] = x / sizes.depth_width;
    if (sizes.depth_height != 0) out.pos_depth_2D[k][1] = y / sizes.depth_height;
    if (sizes.color_width != 0) out.pos_color_2D[k][0] = x / sizes.color_width;
    if (sizes.color_height != 0) out.pos_color_2D[k][1] = y / sizes.color_height;
    const float x_scale = sizes.depth_mirrored ? -0.001f : 0.001f;
    out.pos[k] = cml::vector3f(x_scale * joint.world_position.x, 0.001f * joint.world_position.y,
                               -0.001f * joint.world_position.z);
}

template <typename Vector>
Vector Blend(const Vector& a, const Vector& b) {
    const float w = 0.9f;
    return a * w + b * (1.0f - w);
}

void Derive_Collar(zBody_raw& body, int collar, int arm) {
    body.pos_depth_2D[collar] = Blend(body.pos_depth_2D[Joint_Chest], body.pos_depth_2D[arm]);
    body.pos_color_2D[collar] = Blend(body.pos_color_2D[Joint_Chest], body.pos_color_2D[arm]);
    body.pos[collar] = Blend(body.pos[Joint_Chest], body.pos[arm]);
    body.conf[collar] = (body.conf[Joint_Chest] + body.conf[arm]) * 0.5f;
}

}  // namespace

void Astra_Convert_Body(const astra_body_t& body, const Astra_Body_Frame_Sizes& sizes, double frame_time,
                        zBody_raw& out) {
    if (body.status < 2) {
        out.Clear();
        return;
    }
    out.is_tracked = true;
    out.sensor_type = 3;
    out.skeleton_source = 1;
    out.LeftRight_known_from_SDK = false;
    out.trackingID = body.id;
    out.timestamp = frame_time;
    out.hand_state_left = body.hand_pose_left == 1 ? 2 : 0;
    out.hand_state_right = body.hand_pose_right == 1 ? 2 : 0;
    for (const astra_joint_t& joint : body.joints) Set_Joint(joint, sizes, out);
    for (int j = 0; j < Joint_Count; ++j) {
        if (out.conf[j] == 0.0f) continue;
        const double z = out.pos[j][2];
        out.pos[j][2] = static_cast<float>(z + (0.3 * z) * Astra_Joint_Depth_Factor(j));
    }
    Derive_Collar(out, Joint_Collar_L, Joint_UpperArm_L);
    Derive_Collar(out, Joint_Collar_R, Joint_UpperArm_R);
}
