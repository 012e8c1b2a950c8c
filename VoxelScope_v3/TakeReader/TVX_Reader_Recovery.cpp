// Takes whose recording never stopped: no frame list or trailer, or a damaged one. The frame
// index is rebuilt by walking the Frame chunks, which follow one another from the first.
#include "TVX_Reader.h"

#include "TVX_Chunk_Tag.h"
#include "TVX_Error_Codes.h"
#include "TVX_Format.h"
#include "TVX_Log.h"

#include <QFileInfo>

namespace
{
// Timestamp of the first valid item of a list, 0 without one.
template <typename List, typename Valid>
double First_Valid_Time(const List &items, Valid valid)
{
    for (const auto &item : items)
        if (valid(item))
            return item.timestamp;
    return 0.0;
}

// The frame list entry of a frame: colour, points, body, face, marker and board timestamps.
void Append_Stamps(const TVX_Frame_Data &frame, TVX_Timestamp_Lists &lists)
{
    lists.Color.push_back(frame.color_timestamp);
    lists.Points.push_back(frame.points_timestamp);
    lists.Bodies.push_back(First_Valid_Time(frame.bodies, [](const zBody_raw &b) { return b.is_tracked != 0; }));
    lists.Faces.push_back(First_Valid_Time(frame.faces, [](const zFace_raw &f) { return f.is_valid != 0; }));
    lists.Markers.push_back(First_Valid_Time(frame.markers, [](const zAruco_Marker &m) { return m.valid != 0; }));
    lists.Board.push_back(frame.board.valid ? frame.board.value : 0.0);
}
}  // namespace

bool TVX_Reader::Frame_Tag_At(int64_t position)
{
    if (position < 0 || position >= stream->Size())
        return false;
    stream->Seek(position);
    return Read_Chunk_Tag() == TVX_Format::Chunk_Frame;
}

// Reads the frame at `position` passing its payloads over; true when every byte of it is in
// the file, with the position where the next frame starts.
bool TVX_Reader::Walk_Frame(int64_t position, TVX_Frame_Data &scratch, int64_t &next_position)
{
    stream->Clear_Ran_Short();
    block_in_length_end = -1;
    scratch.color_timestamp = scratch.points_timestamp = 0.0;
    scratch.bodies.clear();
    scratch.faces.clear();
    scratch.markers.clear();
    scratch.board = zArUco_Board();

    stream->Seek(position);
    if (Load_Frame_Chunks(scratch) != 0 || stream->Ran_Short())
        return false;
    // The next frame follows the records, or, when a block within a stated length came last
    // and its writer did not fill the length, the block.
    const int64_t end = stream->Tell();
    if (end > position && Frame_Tag_At(end))
        next_position = end;
    else if (block_in_length_end > position && Frame_Tag_At(block_in_length_end))
        next_position = block_in_length_end;
    else
        next_position = -1;
    return true;
}

int TVX_Reader::Recover_Frame_List(int64_t first_frame_position)
{
    frame_list = TVX_Frame_List();
    const TVX_Load_Options saved = load_options;
    // Payloads are passed over; the small records give the frame list's timestamps.
    load_options.convert_color = load_options.decode_color = 0;
    load_options.load_points = load_options.load_audio = load_options.load_body_ids = 0;
    load_options.load_bodies = load_options.load_faces = load_options.load_markers = 1;
    load_options.keep_recorded_transform = 1;
    const bool timestamped = TVX_Format::Has_Timestamped_Frame_List(version);

    TVX_Frame_Data scratch;
    int64_t position = Frame_Tag_At(first_frame_position) ? first_frame_position : -1;
    while (position >= 0)
    {
        int64_t next = -1;
        if (!Walk_Frame(position, scratch, next))
            break;
        frame_list.Positions.push_back(uint64_t(position));
        if (timestamped)
            Append_Stamps(scratch, frame_list.Timestamps);
        position = next;
    }
    load_options = saved;
    stream->Clear_Ran_Short();
    block_in_length_end = -1;

    if (frame_list.Positions.empty())
        return TVX_Result::Missing_Tag;
    frame_count = frame_list.Count();
    timestamps = frame_list.Timestamps;
    TVX_Log::Print(2, "File %s has no usable frame list: %d frames recovered from its frame chunks\n",
                   QFileInfo(path).fileName().toUtf8().constData(), int(frame_count));
    return TVX_Result::OK;
}
