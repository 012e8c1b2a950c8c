// tvx_sample_gen: records synthetic takes of a moving scene from several virtual sensors
// through the take recorder, one TVX file per sensor.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Sample_Take.h"

namespace {

void Print_Usage() {
    std::printf(
        "usage: tvx_sample_gen [options]\n"
        "  --out DIR        output folder (default: sample_takes)\n"
        "  --frames N       frames per sensor (default: 30)\n"
        "  --width W        point grid width (default: 640)\n"
        "  --height H       point grid height (default: 576)\n"
        "  --sensors S      number of sensors (default: 3)\n"
        "  --fps F          frame rate (default: 30)\n"
        "  --version V      TVX file version 1 to 9 (default: 9)\n"
        "  --half           store distances as half floats\n"
        "  --raw-color      store colour as QuickLZ blocks instead of JPEG\n"
        "  --direct         write frames in the calling thread instead of a writer thread\n"
        "  --timeline FILE  also write a timeline settings file (.zSettings) for the takes\n"
        "  --export DIR     output folder named in that timeline (default: <out>/output)\n");
}

// One "tvx_sample_gen: " line per line of the message.
void Print_Error(const std::string& message) {
    size_t start = 0;
    while (start <= message.size()) {
        const size_t end = message.find('\n', start);
        const std::string line = message.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::fprintf(stderr, "tvx_sample_gen: %s\n", line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

bool Parse_Int(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed < low || parsed > high) return false;
    value = int(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Sample_Take_Options options;
    std::string timeline;
    std::string export_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            Print_Usage();
            return 0;
        } else if (arg == "--half") {
            options.half_distances = true;
        } else if (arg == "--raw-color") {
            options.jpeg_color = false;
        } else if (arg == "--direct") {
            options.threaded = false;
        } else if (!next) {
            ok = false;
        } else if (arg == "--out") {
            options.folder = next;
            ++i;
        } else if (arg == "--timeline") {
            timeline = next;
            ++i;
        } else if (arg == "--export") {
            export_folder = next;
            ++i;
        } else if (arg == "--frames") {
            ok = Parse_Int(next, 1, 100000, options.frames), ++i;
        } else if (arg == "--width") {
            ok = Parse_Int(next, 2, 4096, options.width), ++i;
        } else if (arg == "--height") {
            ok = Parse_Int(next, 2, 4096, options.height), ++i;
        } else if (arg == "--sensors") {
            ok = Parse_Int(next, 1, 16, options.sensors), ++i;
        } else if (arg == "--fps") {
            ok = Parse_Int(next, 1, 240, options.fps), ++i;
        } else if (arg == "--version") {
            ok = Parse_Int(next, 1, 9, options.version), ++i;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tvx_sample_gen: bad argument '%s'\n", arg.c_str());
            Print_Usage();
            return 2;
        }
    }

    std::vector<std::string> files;
    std::string error;
    if (!Record_Sample_Takes(options, files, error)) {
        Print_Error(error);
        return 1;
    }
    if (!timeline.empty()) {
        if (export_folder.empty()) export_folder = options.folder + "/output";
        if (!Write_Sample_Timeline(options, files, timeline, export_folder, error)) {
            Print_Error(error);
            return 1;
        }
        files.push_back(timeline);
    }
    for (const std::string& file : files) std::printf("%s\n", file.c_str());
    return 0;
}
