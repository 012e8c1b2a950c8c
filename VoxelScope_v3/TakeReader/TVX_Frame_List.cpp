#include "TVX_Frame_List.h"

#include "Recording_Stream.h"
#include "TVX_Chunk_Tag.h"
#include "TVX_Error_Codes.h"
#include "TVX_Format.h"

void TVX_Timestamp_Lists::Clear() {
    for (auto* list : {&Color, &Points, &Bodies, &Faces, &Markers, &Board}) list->clear();
    for (auto* list : {&Color_Frames, &Points_Frames, &Bodies_Frames, &Faces_Frames, &Markers_Frames, &Board_Frames})
        list->clear();
}

void TVX_Timestamp_Lists::Resize(size_t frames) {
    for (auto* list : {&Color, &Points, &Bodies, &Faces, &Markers, &Board}) list->assign(frames, 0.0);
}

namespace TVX_Chunks {

namespace {

// Frame list entries of versions 6 and later: position, then six timestamps.
bool Read_Timestamped_Entries(Recording_Stream& stream, uint32_t count, TVX_Frame_List& list) {
    TVX_Timestamp_Lists& t = list.Timestamps;
    t.Resize(count);
    std::vector<double>* columns[TVX_Format::Frame_List_Timestamp_Count] = {&t.Color,   &t.Points,  &t.Bodies,
                                                                           &t.Faces,   &t.Markers, &t.Board};
    for (uint32_t i = 0; i < count; ++i) {
        if (!stream.Read_U64(list.Positions[i])) return false;
        for (std::vector<double>* column : columns) {
            if (!stream.Read_F64((*column)[i])) return false;
        }
    }
    return true;
}

}  // namespace

int Read_Frame_List(Recording_Stream& stream, uint8_t version, TVX_Frame_List& list) {
    list.Positions.clear();
    list.Timestamps.Clear();
    list.List_Position = 0;

    const int64_t size = stream.Size();
    if (size < int64_t(TVX_Format::Trailer_Size)) return TVX_Result::Missing_Tag;
    stream.Seek(size - int64_t(TVX_Format::Trailer_Size));
    uint64_t position = 0;
    if (!stream.Read_U64(position)) return TVX_Result::Missing_Tag;

    // The chunk lies before the trailer; a position pointing elsewhere is not a frame list.
    if (position > uint64_t(size) - TVX_Format::Trailer_Size) return TVX_Result::Missing_Tag;
    stream.Seek(int64_t(position));
    if (Read_Chunk_Tag(stream) != TVX_Format::Chunk_FrameList) return TVX_Result::Missing_Tag;

    int32_t count = 0;
    if (!stream.Read_I32(count) || count < 0) return TVX_Result::Missing_Tag;
    const size_t entry_size = TVX_Format::Frame_List_Entry_Size_For(version);
    // The entries fill the chunk up to the trailer: a count that says otherwise is damaged.
    if (stream.Remaining() < int64_t(TVX_Format::Trailer_Size)) return TVX_Result::Missing_Tag;
    const uint64_t room = uint64_t(stream.Remaining()) - TVX_Format::Trailer_Size;
    if (uint64_t(count) > room / entry_size || uint64_t(count) * entry_size != room) return TVX_Result::Missing_Tag;

    list.Positions.resize(size_t(count));
    bool complete = true;
    if (TVX_Format::Has_Timestamped_Frame_List(version)) {
        complete = Read_Timestamped_Entries(stream, uint32_t(count), list);
    } else {
        for (uint64_t& frame_position : list.Positions) complete = complete && stream.Read_U64(frame_position);
    }
    if (!complete) {
        list.Positions.clear();
        list.Timestamps.Clear();
        return TVX_Result::Missing_Tag;
    }
    list.List_Position = position;
    return TVX_Result::OK;
}

}  // namespace TVX_Chunks
