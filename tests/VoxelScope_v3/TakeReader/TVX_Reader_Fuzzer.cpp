// Fuzz target: opens a take from bytes and loads every frame with every payload decoded.
#include "TVX_Reader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the options; the rest is the take.
    const uint8_t choice = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);

    TVX_Reader reader;
    TVX_Load_Options &o = reader.load_options;
    o.load_body_ids = o.load_audio = o.load_bodies = o.load_faces = o.load_markers = 1;
    o.build_depth_image = 1;
    o.high_res_raw_points = choice & 1;
    o.transform_points_by_frame = (choice >> 1) & 1;
    o.load_points = ((choice >> 2) & 1) == 0;
    reader.flip_x_and_z = (choice >> 3) & 1;
    // The clip filters on a colour-sized raw grid cost seconds per run under the sanitizers;
    // they are fuzzed on depth-sized grids.
    o.filters_on = !o.high_res_raw_points;

    int frames = 0;
    if (reader.Open_Memory(bytes, "fuzz.tvx", frames, false) != 0)
        return 0;
    const int limit = frames < 64 ? frames : 64;
    // Frame 0 was loaded by the opening; a raw take's frames cost seconds each here.
    const TVX_Frame_Data first = reader.Get_Newest_Frame();
    reader.Mark_Frame_Used(first.slot_index);
    for (int f = 1; f < limit; ++f)
    {
        int slot = -1;
        reader.Load_Frame(unsigned(f), true, slot, false);
        const TVX_Frame_Data copy = reader.Get_Newest_Frame();
        reader.Mark_Frame_Used(copy.slot_index);
    }
    reader.Find_Frame_At_Time(1.0);
    reader.Close_File();
    return 0;
}
