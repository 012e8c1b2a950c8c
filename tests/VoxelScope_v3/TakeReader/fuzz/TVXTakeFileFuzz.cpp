// Fuzz target: writes the bytes as a take file, opens it asynchronously and loads every
// frame through the reader's loader thread, waiting for each report.
#include "TVX_Reader.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

constexpr int Frame_Limit = 32;

struct Reports {
    std::mutex mutex;
    std::condition_variable signal;
    int count = 0;
};

Reports& The_Reports() {
    static Reports reports;
    return reports;
}

void On_Frame_Loaded(int, int) {
    Reports& r = The_Reports();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.count;
    }
    r.signal.notify_all();
}

// Waits until `count` reports have come (a failed load reports too).
bool Wait_For_Reports(int count) {
    Reports& r = The_Reports();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.signal.wait_for(lock, std::chrono::seconds(300), [&] { return r.count >= count; });
}

const std::string& Take_Path() {
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/tvx_take_fuzz_" + std::to_string(getpid()) + ".tvx";
    }();
    return path;
}

bool Write_Take(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(Take_Path().c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || !Write_Take(data + 1, size - 1)) return 0;
    // The first byte chooses the options; the rest is the take.
    const uint8_t choice = data[0];
    TVX_Reader reader;
    TVX_Load_Options& o = reader.load_options;
    o.load_body_ids = o.load_audio = o.load_bodies = o.load_faces = o.load_markers = 1;
    o.build_depth_image = (choice >> 4) & 1;
    o.high_res_raw_points = choice & 1;
    o.transform_points_by_frame = (choice >> 1) & 1;
    o.load_points = ((choice >> 2) & 1) == 0;
    // The clip filters on a colour-sized raw grid cost seconds per run under the sanitizers;
    // they are fuzzed on depth-sized grids.
    o.filters_on = !o.high_res_raw_points && ((choice >> 5) & 1);
    reader.flip_x_and_z = (choice >> 3) & 1;

    int frames = 0;
    if (reader.Open_File(QString::fromStdString(Take_Path()), frames, true) == 0) {
        reader.callback = &On_Frame_Loaded;
        reader.reader_id = 1;
        const int limit = frames < Frame_Limit ? frames : Frame_Limit;
        int expected = The_Reports().count;
        for (int f = 0; f < limit; ++f) {
            int slot = -1;
            reader.Load_Frame(unsigned(f), true, slot, false);
            if (!Wait_For_Reports(++expected)) __builtin_trap();  // a request that never reports
            const TVX_Frame_Data copy = reader.Get_Newest_Frame();
            reader.Get_Newest_Transform();
            reader.Mark_Frame_Used(copy.slot_index);
        }
        double minimum = 0, maximum = 0;
        reader.Get_Time_Range(minimum, maximum);
        reader.Find_Frame_At_Time(maximum);
    }
    reader.Close_File();
    std::remove(Take_Path().c_str());
    return 0;
}
