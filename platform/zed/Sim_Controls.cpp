#include <mutex>

#include "sl/Camera.hpp"

namespace sl_sim {

namespace {
std::mutex failures_mutex;
Failures failures;
}  // namespace

void Set_Failures(const Failures& value) {
    std::lock_guard<std::mutex> lock(failures_mutex);
    failures = value;
}

Failures Get_Failures() {
    std::lock_guard<std::mutex> lock(failures_mutex);
    return failures;
}

sl::Resolution Resolution_Size(sl::RESOLUTION code) {
    switch (code) {
        case sl::RESOLUTION::HD2K: return {2208, 1242};
        case sl::RESOLUTION::HD1080: return {1920, 1080};
        case sl::RESOLUTION::HD720: return {1280, 720};
        case sl::RESOLUTION::VGA: return {672, 376};
    }
    return {0, 0};
}

int Max_Fps(sl::RESOLUTION code) {
    switch (code) {
        case sl::RESOLUTION::HD2K: return 15;
        case sl::RESOLUTION::HD1080: return 30;
        case sl::RESOLUTION::HD720: return 60;
        case sl::RESOLUTION::VGA: return 100;
    }
    return 0;
}

}  // namespace sl_sim
