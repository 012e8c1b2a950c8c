// The timeline file the batch benches run: one track per take, every clip over the take's
// frames (recorded at 30 frames/s from 100 s), binary PLY points written.
#pragma once

#include <QString>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "Timeline_File_Reader.h"

// Writes the timeline of `takes` over `frames` frames to `path`, its output `name` in
// `output_folder`, then reads it back into `timeline`; it exports the first `exported` frames
// (all of them when not given).
inline void Write_Sample_Timeline(const std::string& path, const std::vector<std::string>& takes, int frames,
                                  const std::string& output_folder, const std::string& name,
                                  Timeline_Settings& timeline, int exported = 0) {
    std::ofstream f(path);
    f << "Export Start Frame:\t0\nExport End Frame:\t" << (exported > 0 ? exported : frames) - 1 << "\n";
    for (std::size_t k = 0; k < takes.size(); ++k)
        f << "Clip track:\t" << k << "\nClip file path:\t" << takes[k]
          << "\nClip in point:\t100\nClip out point:\t" << 100.0 + frames / 30.0
          << "\nClip hold first:\t1\nClip hold last:\t1\n#### End TVX Clip ####\n";
    f << "Output Folder:\t" << output_folder << "\nOutput Filename:\t" << name << "\nTimeline FPS:\t30\n"
      << "Point PLY:\t1\nPoint PLY Binary:\t1\n";
    f.close();
    timeline.Timeline_File = QString::fromStdString(path);
    Read_Timeline_File(timeline.Timeline_File, timeline);
}
