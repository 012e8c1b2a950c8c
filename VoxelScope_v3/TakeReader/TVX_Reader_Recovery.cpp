// Takes whose recording never stopped (no frame list or trailer) or whose frame list is
// damaged. The frame index is rebuilt from the whole frames found by scanning the file.
#include "TVX_Reader.h"

#include "Byte_Order.h"
#include "TVX_Chunk_Tag.h"
#include "TVX_Error_Codes.h"
#include "TVX_Format.h"
#include "TVX_Log.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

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

// Half a frame at the take's rate.
double Time_Tolerance(float frame_rate)
{
    return frame_rate > 0.0f && std::isfinite(frame_rate) ? 0.5 / double(frame_rate) : 0.5 / 30.0;
}

// The writer lists each frame's own times: any other value is damage.
bool Same_Time(double own, double listed)
{
    return own == listed || (std::isnan(own) && std::isnan(listed));
}
}  // namespace

bool TVX_Reader::Time_Near(double own, double listed) const
{
    return std::fabs(own - listed) <= Time_Tolerance(frame_rate);  // false for NaN too
}

bool TVX_Reader::Listed_Points_Time_Matches(uint64_t frame_position, double listed_time)
{
    stream->Seek(int64_t(frame_position + TVX_Format::Frame_Points_Position_Offset));
    uint64_t points_position = 0;
    if (!stream->Read_U64(points_position) || points_position == 0 || points_position >= uint64_t(stream->Size()))
        return true;  // no points to compare with
    stream->Seek(int64_t(points_position));
    double own_time = 0.0;
    if (Read_Chunk_Tag() != TVX_Format::Chunk_Points || !stream->Read_F64(own_time))
        return true;  // the frame itself is damaged, not the list
    return Time_Near(own_time, listed_time);
}

bool TVX_Reader::Frame_List_Holds_Up(int64_t first_frame_position)
{
    const std::vector<uint64_t> &positions = frame_list.Positions;
    const bool timed = TVX_Format::Has_Timestamped_Frame_List(version);
    TVX_Timestamp_Lists own_times = frame_list.Timestamps;
    int disagreeing = 0;  // listed times other than the frames' own
    TVX_Frame_Data scratch;
    uint64_t previous = 0;
    int64_t previous_end = -1;  // where the frame listed before ends, -1 when not known
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const uint64_t position = positions[i];
        const bool placed = position >= uint64_t(first_frame_position) && (i == 0 || position > previous) &&
                            position + TVX_Format::Frame_Chunk_Size <= frame_list.List_Position;
        if (!placed || !Frame_Tag_At(int64_t(position)))
            return false;
        previous = position;
        // Nothing but bytes that are no frame may lie before the first listed frame or between
        // two listed frames.
        const int64_t gap_start = i == 0 ? first_frame_position : previous_end;
        if (gap_start >= 0 && Frame_Between(gap_start, int64_t(position), scratch))
            return false;
        int64_t resume = -1;
        bool walked = false;
        {
            const TVX_Log::Quiet_Scope quiet;  // a damaged frame speaks when it is loaded
            walked = Walk_Frame(int64_t(position), scratch, resume, int64_t(i));
        }
        stream->Clear_Ran_Short();
        previous_end = walked ? resume : -1;
        if (!timed)
            continue;
        if (!walked)
        {
            // Its own times are not to be had: only the points time is checked, where it is.
            if (!Listed_Points_Time_Matches(position, frame_list.Timestamps.Points[i]))
                return false;
            continue;
        }
        TVX_Timestamp_Lists frame_times;
        Append_Stamps(scratch, frame_times);
        // A points time far off is the time of another frame: the list does not locate this one.
        if (!Time_Near(frame_times.Points[0], frame_list.Timestamps.Points[i]))
            return false;
        std::vector<double> TVX_Timestamp_Lists::*const columns[] = {
            &TVX_Timestamp_Lists::Color,  &TVX_Timestamp_Lists::Points,  &TVX_Timestamp_Lists::Bodies,
            &TVX_Timestamp_Lists::Faces, &TVX_Timestamp_Lists::Markers, &TVX_Timestamp_Lists::Board};
        for (auto column : columns)
        {
            const double own = (frame_times.*column)[0];
            if (Same_Time(own, (frame_list.Timestamps.*column)[i]))
                continue;
            (own_times.*column)[i] = own;
            ++disagreeing;
        }
    }
    if (previous_end >= 0 && Frame_Between(previous_end, int64_t(frame_list.List_Position), scratch))
        return false;
    block_in_length_end = -1;
    if (disagreeing > 0)
    {
        frame_list.Timestamps = own_times;
        timestamps = own_times;
        TVX_Log::Print(2, "File %s is damaged: %d times of its frame list disagree with its frames, whose own times "
                          "are used\n",
                       File_Name().constData(), disagreeing);
    }
    return true;
}

bool TVX_Reader::Frame_Between(int64_t from, int64_t to, TVX_Frame_Data &scratch)
{
    const TVX_Log::Quiet_Scope quiet;
    for (int64_t position = from; position + int64_t(TVX_Format::Tag_Size) <= to;)
    {
        const int64_t tag = frame_tags.Find(*stream, position, to);
        if (tag < 0)
            return false;
        int64_t resume = -1;
        const bool whole = Screen_Candidate(tag) == Candidate::Walk && Walk_Frame(tag, scratch, resume, -1) &&
                           resume <= to;
        stream->Clear_Ran_Short();
        if (whole)
            return true;
        position = tag + 1;
    }
    return false;
}

bool TVX_Reader::Frame_Tag_At(int64_t position)
{
    if (position < 0 || position >= stream->Size())
        return false;
    stream->Seek(position);
    return Read_Chunk_Tag() == TVX_Format::Chunk_Frame;
}

// Position of the first Frame tag at or after `from`, -1 when there is none.
int64_t TVX_Reader::Find_Frame_Tag(int64_t from)
{
    // Frames usually follow one another: a tag right here is looked at first, unless the scan
    // window holds its bytes already.
    char probe[TVX_Format::Tag_Size];
    if (!frame_tags.Peek(from, probe, sizeof probe) && Frame_Tag_At(from))
        return from;
    return frame_tags.Find(*stream, from, stream->Size());
}

TVX_Reader::Candidate TVX_Reader::Screen_Candidate(int64_t position) const
{
    uint64_t positions[2] = {};  // colour, points
    if (!frame_tags.Peek(position + int64_t(TVX_Format::Frame_Color_Position_Offset), positions, sizeof positions))
        return Candidate::Walk;
    // The first chunk the frame would read, as Load_Frame_Chunks checks it.
    const uint64_t first = Byte_Order::From_Little_Endian(positions[0] != 0 ? positions[0] : positions[1]);
    if (first == 0)
        return Candidate::Walk;
    if (first >= uint64_t(stream->Size()))
        return Candidate::Cut_Short;
    return first < uint64_t(position) + TVX_Format::Frame_Chunk_Size ? Candidate::Not_A_Frame : Candidate::Walk;
}

bool TVX_Reader::Cut_By_End_Of_File(int64_t position, Candidate screened)
{
    const bool ran_short = screened == Candidate::Cut_Short || (screened == Candidate::Walk && stream->Ran_Short());
    if (!ran_short || position + int64_t(TVX_Format::Frame_Chunk_Size) > stream->Size())
        return false;
    // The writer puts the first chunk right after the Frame chunk (and fills its position in
    // when it writes it): a position anywhere else is not a frame's.
    stream->Seek(position + int64_t(TVX_Format::Frame_Color_Position_Offset));
    uint64_t color = 0, points = 0;
    stream->Read_U64(color);
    stream->Read_U64(points);
    const uint64_t first = color != 0 ? color : points;
    return first == 0 || first == uint64_t(position) + TVX_Format::Frame_Chunk_Size;
}

bool TVX_Reader::Cut_Inside_Frame_Chunk(int64_t position, int64_t next_from, int64_t next_to) const
{
    return position >= next_from && position <= next_to &&
           position + int64_t(TVX_Format::Frame_Chunk_Size) > stream->Size();
}

// Reads the frame at `position` passing its payloads over; true when every byte of it is in
// the file, with the position from where the next frame is looked for.
bool TVX_Reader::Walk_Frame(int64_t position, TVX_Frame_Data &scratch, int64_t &resume_position, int64_t listed)
{
    stream->Clear_Ran_Short();
    block_in_length_end = -1;
    scratch.color_timestamp = scratch.points_timestamp = 0.0;
    scratch.bodies.clear();
    scratch.faces.clear();
    scratch.markers.clear();
    scratch.board = zArUco_Board();

    stream->Seek(position);
    if (Load_Frame_Chunks(scratch, listed, true) != 0 || stream->Ran_Short())
        return false;
    // The next frame follows the records, or, when a block within a stated length came last
    // and its writer did not fill the length, the block; bytes may lie between frames.
    const int64_t end = stream->Tell();
    const bool block_last = block_in_length_end > position && end == block_in_length_stop;
    resume_position = block_last ? std::min(end, block_in_length_end) : end;
    resume_position = std::max(resume_position, position + 1);
    return true;
}

int TVX_Reader::Recover_Frame_List(int64_t first_frame_position)
{
    frame_list = TVX_Frame_List();
    // Payloads are passed over; the small records give the frame list's timestamps.
    const bool timestamped = TVX_Format::Has_Timestamped_Frame_List(version);
    const QByteArray name = File_Name();

    TVX_Frame_Data scratch;
    int incomplete = -1;  // index of a last frame whose bytes run past the end of the file
    {
        // Candidates that are not whole frames are expected here; their readers stay quiet.
        const TVX_Log::Quiet_Scope quiet;
        // Where the frame after the last whole one (or the first frame) begins: where its bytes
        // end, or where its last block ends when that block's stated length runs on.
        int64_t next_from = first_frame_position, next_to = first_frame_position;
        int64_t position = Find_Frame_Tag(first_frame_position);
        while (position >= 0)
        {
            int64_t resume = -1;
            // False tags are mostly told by their chunk positions, without reading further.
            const Candidate screened = Screen_Candidate(position);
            if (screened == Candidate::Walk && Walk_Frame(position, scratch, resume, -1))
            {
                frame_list.Positions.push_back(uint64_t(position));
                if (timestamped)
                    Append_Stamps(scratch, frame_list.Timestamps);
                incomplete = -1;
                next_from = resume;
                next_to = std::max(resume, stream->Tell());  // the walk ends where the frame does
            }
            else
            {
                if (Cut_By_End_Of_File(position, screened) || Cut_Inside_Frame_Chunk(position, next_from, next_to))
                    incomplete = int(frame_list.Positions.size());
                resume = position + 1;
            }
            position = Find_Frame_Tag(resume);
        }
    }
    stream->Clear_Ran_Short();
    block_in_length_end = -1;

    if (incomplete >= 0)
        TVX_Log::Print(2, "File %s: frame %d is incomplete and left out\n", name.constData(), incomplete);
    if (frame_list.Positions.empty())
        return TVX_Result::Missing_Tag;
    frame_count = frame_list.Count();
    timestamps = frame_list.Timestamps;
    frame_list_recovered = true;
    TVX_Log::Print(2, "File %s has no usable frame list: %d frames recovered from its frame chunks\n",
                   name.constData(), int(frame_count));
    return TVX_Result::OK;
}
