/*
 * Builds the synthetic input that the recording tests write and compare with what they read back.
 * Make_Frame_Data places points along the rays of Test_Dir_Vecs, and Test_Header describes the
 * same rays in its calibration, so frames and header fit together only when made for the same
 * width and height. Point_Frame_At lends the buffers of such a frame to a writer frame without
 * copying them. The body, face, marker and board makers derive their values from a seed, so
 * expected values can be made again by a second call.
 */
#include "TVX_Test_Support.h"

#include <cmath>
#include <cstdio>

#include <sys/stat.h>

namespace tvx_test {

std::vector<float> Test_Dir_Vecs(int width, int height) {
    // Both focal lengths come from the width, which gives square pixels. For 16 x 12 the focal
    // length is 12.8 and the centre is (8, 6), and Test_Header has to state the same numbers.
    return Pinhole_Dir_Vecs(width, height, 0.8 * width, 0.8 * width, 0.5 * width, 0.5 * height);
}

Frame_Data Make_Frame_Data(int width, int height, int index) {
    Frame_Data d;
    d.width = width;
    d.height = height;
    const size_t n = size_t(width) * size_t(height);
    const std::vector<float> dirs = Test_Dir_Vecs(width, height);
    // Zeroed here, as is the depth below, because the loop skips some cells and those must stay
    // empty.
    d.points.assign(n * 3, 0.0f);
    d.uvs.resize(n * 2);
    d.color.resize(n * 3);
    d.depth.assign(n, 0);
    d.body_ids.resize(n);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const size_t i = size_t(row) * size_t(width) + size_t(col);
            // Coordinates are taken at cell centres: column 0 of 16 gives 0.5 / 16 = 0.03125.
            const float u = (col + 0.5f) / float(width), v = (row + 0.5f) / float(height);
            // Grows from just above 1.0 to just below 1.5 across the grid, plus 0.01 for each
            // frame index, so a higher index lies farther away.
            const float distance = 1.0f + 0.3f * u + 0.2f * v + 0.01f * float(index);
            // Leaves one cell in seven empty and shifts the pattern with the index: cells 3, 10
            // and 17 for index 0, cells 2, 9 and 16 for index 1.
            if ((i + size_t(index)) % 7 != 3) {
                for (int k = 0; k < 3; ++k) d.points[3 * i + size_t(k)] = dirs[3 * i + size_t(k)] * distance;
                // Depth is z in thousandths, rounded to the nearest: 1.25 becomes 1250.
                d.depth[i] = uint16_t(std::lround(d.points[3 * i + 2] * 1000.0f));
            }
            // The shift is smaller than the 0.0001 step expected of rounded coordinates, so it is
            // kept in full only by a form that stores the pairs unrounded.
            d.uvs[2 * i] = u + 0.00003f * float(index);
            d.uvs[2 * i + 1] = v;
            // The max keeps a grid one cell wide from dividing by zero. With 16 columns the value
            // rises by 17 per column up to 255.
            d.color[3 * i] = uint8_t(col * 255 / std::max(width - 1, 1));
            d.color[3 * i + 1] = uint8_t(row * 255 / std::max(height - 1, 1));
            // Wraps from index 7 on, where 280 becomes 24.
            d.color[3 * i + 2] = uint8_t(40 * index);
            d.body_ids[i] = uint8_t((row + col + index) % 3);
        }
    }
    return d;
}

// The frame only borrows the buffers, so `data` must stay alive until the frame has been written
// or queued. Fields not set here keep what they had.
void Point_Frame_At(const Frame_Data& data, double time, TVX_Writer_Frame& frame) {
    frame.color = data.color.data();
    frame.color_width = uint16_t(data.width);
    frame.color_height = uint16_t(data.height);
    frame.color_time = time;
    frame.points = data.points.data();
    frame.points_width = uint16_t(data.width);
    frame.points_height = uint16_t(data.height);
    frame.points_time = time;
    frame.uvs = data.uvs.data();
    frame.depth = data.depth.data();
    frame.body_ids = data.body_ids.data();
}

TVX_Host_Header Test_Header(int version, int width, int height) {
    TVX_Host_Header h;
    h.version = version;
    h.date_first = 24;
    h.date_second = 12;
    h.year = 2023;
    h.hour = 13;
    h.minute = 14;
    h.second = 15;
    h.sensor_code = 20;
    h.frame_rate = 30.0f;
    h.capture_text = "test take";
    h.depth_min = 0.5f;
    h.depth_max = 4.0f;
    h.calibration.sensor_type = 2;
    h.calibration.sensor_name = "Test Sensor";
    h.calibration.calibration_source = "Test";
    h.calibration.color_valid = h.calibration.depth_valid = true;
    h.calibration.color_width = h.calibration.depth_width = width;
    h.calibration.color_height = h.calibration.depth_height = height;
    h.calibration.color_fx = h.calibration.depth_fx = 0.8 * width;
    h.calibration.color_fy = h.calibration.depth_fy = 0.8 * width;
    h.calibration.color_cx = h.calibration.depth_cx = 0.5 * width;
    h.calibration.color_cy = h.calibration.depth_cy = 0.5 * height;
    // These rays must agree with the calibration above, because distances are turned back into
    // points along them.
    h.dir_vecs = Test_Dir_Vecs(width, height);
    return h;
}

zBody_raw Make_Body(int seed) {
    zBody_raw b;
    const float s = float(seed);
    b.is_tracked = true;
    b.sensor_id = 1000 + seed;
    b.sensor_type = 9;
    b.skeleton_source = 2;
    for (int k = 0; k < 16; ++k) b.transform.data()[k] = s + 0.25f * float(k);
    b.face_is_seen = true;
    // Differs with the seed, so both states occur across frames.
    b.LeftRight_known = seed % 2 == 0;
    b.LeftRight_known_from_SDK = true;
    b.trackingID = 7 + seed;
    b.timestamp = 10.5 + seed;
    b.previous_timestamp = 10.25 + seed;
    b.total_confidence = 20.5f + s;
    b.hand_state_left = 1;
    b.hand_state_right = 3;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        // Gives each joint its own numbers, so swapped joints or fields are noticed. Joint 2 of
        // seed 1 has f = 1.02, a depth position of (1.02, 1.12) and a colour position of (1.22,
        // 1.32).
        const float f = s + 0.01f * float(j);
        b.conf[j] = 0.5f + 0.01f * float(j);
        b.pos_depth_2D[j] = cml::vector2f(f, f + 0.1f);
        b.pos_color_2D[j] = cml::vector2f(f + 0.2f, f + 0.3f);
        b.pos[j] = cml::vector3f(f, -f, 2.0f + f);
        b.pos_reference[j] = cml::vector3f(f + 0.5f, -f, 2.5f);
        b.movement[j] = 0.001f * float(j);
    }
    for (int k = 0; k < zBody_Tail_Count; ++k) b.tail_values[k] = s * 100.0f + float(k);
    return b;
}

zFace_raw Make_Face(int seed, int landmarks) {
    zFace_raw f;
    f.is_valid = true;
    f.timestamp = 20.0 + seed;
    for (int k = 0; k < 4; ++k) {
        f.box_corners[k] = cml::vector2f(float(seed + k), float(seed - k));
        f.rotated_box_corners[k] = cml::vector2f(float(seed * 2 + k), float(k));
    }
    // A count of 0 leaves both lists empty; otherwise they have the same length.
    for (int k = 0; k < landmarks; ++k) {
        f.landmarks_2D.push_back(cml::vector2f(float(k), float(k + seed)));
        f.landmarks_3D.push_back(cml::vector3f(0.01f * float(k), 0.02f, 1.5f));
    }
    f.face_center = cml::vector3f(0.1f, 0.2f, 1.4f);
    return f;
}

zAruco_Marker Make_Marker(int seed) {
    zAruco_Marker m;
    m.valid = true;
    m.timestamp = 30.0 + seed;
    m.detection_time = 4.5f;
    // Only the id and the timestamp depend on the seed; the other values are the same in every
    // marker.
    m.id = 17 + seed;
    m.marker_length = 0.124f;
    m.side_pixels = 48.0f;
    m.view_angle = 12.5f;
    m.value_B = 1.5f;
    m.value_C = 2.5f;
    m.value_D = 3.5f;
    m.detector_flag_1 = true;
    m.detector_flag_2 = true;
    for (int k = 0; k < 3; ++k) {
        m.rvec[k] = 0.1 * (k + 1);
        m.tvec[k] = 0.5 + 0.1 * k;
    }
    m.transform.identity();
    m.transform.data()[12] = 0.1f;
    m.transform.data()[13] = 0.2f;
    m.transform.data()[14] = 1.5f;
    for (int k = 0; k < 4; ++k) {
        m.corners.push_back(cml::vector2f(10.0f * float(k), 5.0f));
        m.projected_points.push_back(cml::vector2f(11.0f * float(k), 6.0f));
        m.sample_points.push_back(cml::vector2f(12.0f, float(k)));
        m.sample_points_3D.push_back(cml::vector3f(0.1f, 0.2f, float(k)));
    }
    return m;
}

zArUco_Board Make_Board(int seed) {
    zArUco_Board b;
    b.valid = true;
    // The tests expect this value as the board's time in the frame list.
    b.value = 40.0 + seed;
    b.transform.identity();
    b.transform.data()[14] = 2.0f;
    b.settings_value = 0.5f;
    b.further_value_1 = 1.5f;
    b.further_value_2 = 9;
    return b;
}

bool Full_Device_Available() {
    struct stat device;
    // The name alone is not enough: an ordinary file of that name would accept the writes, so it
    // must be a character device. Tests that need it skip themselves when this is false.
    return stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode);
}

std::vector<uint8_t> Read_Bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    // A file that cannot be opened gives the same empty result as an empty file, so callers check
    // the size or the content.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace tvx_test
