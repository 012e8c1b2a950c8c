#pragma once
// FrameList chunk and trailer of TVX takes, and the per-stream timestamp lists of a take.

#include <cstddef>
#include <cstdint>
#include <vector>

class Recording_Stream;

// One timestamp list per stream. Takes of version 6 and later fill them from the frame list
// (one entry per frame, 0 where a frame has no such item, no frame-index lists); older takes
// from a scan of every frame (only frames that have the item, with their frame index).
struct TVX_Timestamp_Lists {
    std::vector<double> Color, Points, Bodies, Faces, Markers, Board;
    std::vector<int32_t> Color_Frames, Points_Frames, Bodies_Frames, Faces_Frames, Markers_Frames,
        Board_Frames;

    void Clear();
    void Resize(size_t frames);  // timestamp lists only
};

struct TVX_Frame_List {
    std::vector<uint64_t> Positions;  // position of each Frame tag, in frame order
    TVX_Timestamp_Lists Timestamps;   // versions 6+
    uint64_t List_Position = 0;       // where the FrameList chunk starts (0 without one)

    uint32_t Count() const { return uint32_t(Positions.size()); }
};

namespace TVX_Chunks {

// Locates the FrameList chunk through the file's last 8 bytes and reads it. Returns 0, or 17
// when the tag there is not the FrameList tag or its entries do not end at the trailer.
int Read_Frame_List(Recording_Stream& stream, uint8_t version, TVX_Frame_List& list);

}  // namespace TVX_Chunks
