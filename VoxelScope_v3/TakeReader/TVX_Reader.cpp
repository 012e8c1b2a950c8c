// Opening a take, the ten frame slots, frame loading and the loader thread.
#include "TVX_Reader.h"

#include "Perf_Timer.h"
#include "QuickLZ_Decompress.h"
#include "TVX_Chunk_Tag.h"
#include "TVX_Error_Codes.h"
#include "TVX_Format.h"
#include "TVX_Sensor_Codes.h"
#include "TVX_Side_Worker.h"
#include "TVX_Log.h"

#include <k4a/k4a.h>
#include <turbojpeg.h>

#include <QFileInfo>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace
{
// Clears the reader's busy flag when a load leaves by any path.
class Busy_Guard
{
public:
    explicit Busy_Guard(std::atomic<bool> &flag) : flag_(flag) {}
    ~Busy_Guard()
    {
        if (!kept_)
            flag_.store(false);
    }
    // The flag stays set for the caller to clear.
    void Keep() { kept_ = true; }

private:
    std::atomic<bool> &flag_;
    bool kept_ = false;
};

// Lets a frame's JPEG be decoded on the side worker while the frame loads, and waits for
// it when the load leaves by any path.
class Side_Decode_Scope
{
public:
    Side_Decode_Scope(bool &on, TVX_Side_Worker &worker, bool allowed) : on_(on), worker_(worker) { on_ = allowed; }
    ~Side_Decode_Scope()
    {
        worker_.Wait();
        on_ = false;
    }

private:
    bool &on_;
    TVX_Side_Worker &worker_;
};

// Sets a flag for as long as it is in scope.
class Flag_Scope
{
public:
    Flag_Scope(bool &flag, bool value) : flag_(flag) { flag_ = value; }
    ~Flag_Scope() { flag_ = false; }

private:
    bool &flag_;
};

bool Is_Zero_Matrix(const cml::matrix44f_c &m)
{
    for (int i = 0; i < 16; ++i)
        if (m.data()[i] != 0.0f)
            return false;
    return true;
}

// Loader threads of every open reader, counted from the thread's start to its join. The
// filters of a frame run on a team of the loading thread; the loaders share the processors,
// so that four readers do not start four teams of every processor on top of one another.
std::atomic<int> running_loaders{0};

// Threads of a loader's filter team: its share of what a team would have alone.
int Loader_Team_Size(int alone) { return std::max(1, alone / std::max(1, running_loaders.load())); }

double Now_Seconds()
{
    static const Perf_Timer timer;
    return timer.Get_Time();
}

}  // namespace

TVX_Reader::TVX_Reader() : quicklz(new QuickLZ_Decompressor), side_worker(new TVX_Side_Worker)
{
    transform_override.zero();
    base_transform.zero();
    color_to_depth_m.identity();
    for (int i = 0; i < Slot_Count; ++i)
    {
        frame_slots[i].slot_index = i;
        slot_positions[i] = -1;
    }
    jpeg_handle = tjInitDecompress();
    const TVX_Frame_Pass_Factories factories = Get_Frame_Pass_Factories();
    if (factories.marker_detector)
        marker_detector = factories.marker_detector();
}

TVX_Reader::~TVX_Reader()
{
    Close_File();
    if (jpeg_handle)
        tjDestroy(static_cast<tjhandle>(jpeg_handle));
    Reset_Payload_State();
}

int TVX_Reader::Open_File(const QString &file_path, int &frame_count_out, bool async_loading)
{
    if (is_open || stream)
        Close_File();
    stream.reset(new Recording_Stream);
    if (!stream->Open(file_path.toStdString()))
    {
        TVX_Log::Print(3, "Error opening input file: %s\n", file_path.toUtf8().constData());
        return 14;
    }
    path = file_path;
    return Open_Stream_Common(frame_count_out, async_loading);
}

int TVX_Reader::Open_Memory(const std::vector<uint8_t> &bytes, const QString &name, int &frame_count_out,
                            bool async_loading)
{
    if (is_open || stream)
        Close_File();
    stream.reset(new Recording_Stream);
    stream->Open_Memory(bytes);
    path = name;
    return Open_Stream_Common(frame_count_out, async_loading);
}

int TVX_Reader::Open_Stream_Common(int &frame_count_out, bool async_loading)
{
    const QFileInfo info(path);
    take_name = info.baseName();
    for (TVX_Frame_Data &slot : frame_slots)
    {
        slot.Reset();
        slot.take_name = take_name;
        slot.frame_rate = frame_rate;
        slot.sensor_code = sensor_code;
        slot_positions[slot.slot_index] = -1;
    }
    take_cause.clear();
    take_cause_logged = false;
    damaged_frames.clear();
    damaged_frame_count = 0;
    opened_slot = -1;

    const int start = TVX_Chunks::Read_File_Start(*stream, version);
    if (start == TVX_Result::Not_TVX)
        TVX_Log::Print(3, "File is not a Tarnel VoxelScope file\n");
    else if (start == TVX_Result::Version_Unsupported)
        TVX_Log::Print(3, "File version number unsupported (found: %d)\n", version);
    if (start != 0)
        return start;
    Read_Header();
    static const char *const no_dirvecs = "File seems corrupt (can't find distortion table)\n";
    static const char *const no_uvs = "File seems corrupt (can't find UVs)\n";
    static const char *const no_frame_list = "File seems corrupt (can't find frame list)\n";
    // A table that is missing or cut short is the table that cannot be found.
    if (version >= 2)
    {
        const int result = Read_Distortion_Table();
        if (result != 0)
        {
            TVX_Log::Print(3, "%s", no_dirvecs);
            return result;
        }
    }
    if (version >= 6)
    {
        const int result = Read_InitialUVs();
        if (result != 0)
        {
            TVX_Log::Print(3, "%s", no_uvs);
            return result;
        }
    }
    const int64_t first_frame_position = stream->Tell();
    frame_list_recovered = false;
    frame_tags.Reset();
    int list_result = Read_Frame_List();
    if (list_result == 0 && !Frame_List_Holds_Up(first_frame_position))
        list_result = TVX_Result::Missing_Tag;
    if (list_result != 0)
        list_result = Recover_Frame_List(first_frame_position);
    if (list_result != 0)
    {
        TVX_Log::Print(3, "%s", no_frame_list);
        return list_result;
    }

    int slot = -1;
    const unsigned long lines_before = TVX_Log::Lines_Said();
    opening_passed_damage = false;
    if (Load_First_Readable_Frame(slot) < 0)
        return 20;
    Keep_Opened_Frame(slot, lines_before);
    const TVX_Frame_Data &first = frame_slots[slot];
    color_timestamp_0 = first.color_timestamp;
    color_width_0 = first.color_width;
    color_height_0 = first.color_height;
    points_timestamp_0 = first.points_timestamp;
    points_width_0 = first.grid_width;
    points_height_0 = first.grid_height;

    Apply_Default_Calibration();
    if (lens_calibration.Data.color_width == 0)
        lens_calibration.Data.color_width = color_width_0;
    if (lens_calibration.Data.color_height == 0)
        lens_calibration.Data.color_height = color_height_0;
    if (lens_calibration.Data.depth_width == 0)
        lens_calibration.Data.depth_width = points_width_0;
    if (lens_calibration.Data.depth_height == 0)
        lens_calibration.Data.depth_height = points_height_0;

    frame_count_out = int(frame_count);
    if (version < 6)
        Read_Timestamps_Legacy();
    stream->Rewind();

    if (marker_detector)
        marker_detector->Prepare(lens_calibration);
    marker_cache.assign(frame_count, QVector<zAruco_Marker>());
    body_cache.assign(frame_count, QVector<zBody_raw>());
    body_2D_cache.assign(frame_count, std::vector<zBody_2D>());

    Log_Open_Summary();

    async = async_loading;
    if (async)
    {
        stop_requested = false;
        finisher_stop = false;
        pending_frame = -1;
        pending_hint = next_hint = -1;
        ++running_loaders;
        finisher = std::thread(&TVX_Reader::Finisher_Thread, this);
        loader = std::thread(&TVX_Reader::Loader_Thread, this);
    }
    is_open = true;
    return 0;
}

int TVX_Reader::Load_First_Readable_Frame(int &slot)
{
    // A damaged frame fails alone: the take's frame sizes and times come from the next one.
    // A cause of the take's own fails them all: it is named once and the search ends.
    const Flag_Scope trying(opening, true);
    for (uint32_t frame = 0; frame < frame_count; ++frame)
    {
        const int result = Load_Frame(frame, true, slot, false);
        if (slot < 0 || slot >= Slot_Count)
            return -1;
        if (result == 0)
            return int(frame);
        if (!take_cause.empty())
            return -1;
        TVX_Log::Print(2, "File %s: frame %u cannot be read (error %d)\n", File_Name().constData(), frame, result);
    }
    return -1;
}

QByteArray TVX_Reader::File_Name() const { return QFileInfo(path).fileName().toUtf8(); }

void TVX_Reader::Note_Take_Cause(const std::string &cause)
{
    take_cause = cause;
    if (take_cause_logged || passing_over)  // frames walked for their extent stay quiet
        return;
    take_cause_logged = true;
    TVX_Log::Print(3, "File %s: its frames cannot be read: %s\n", File_Name().constData(), cause.c_str());
}

void TVX_Reader::Report_Oversized_Block(const char *payload, const char *holder)
{
    Report_Damaged_Block(payload, std::string("is larger than its ") + holder, std::string("has no ") + payload);
}

void TVX_Reader::Report_Damaged_Block(const char *payload, const std::string &fault, const std::string &outcome)
{
    // Frames tried while the take opens are named when they are loaded.
    if (opening)
        opening_passed_damage = true;
    if (opening || passing_over || !damaged_frames.insert(loading_frame).second)
        return;
    ++damaged_frame_count;
    TVX_Log::Print(3, "File %s: %s block of frame %u %s: the frame %s\n", File_Name().constData(), payload,
                   loading_frame, fault.c_str(), outcome.c_str());
}

void TVX_Reader::Report_Failed_Jpeg()
{
    side_worker->Wait();
    if (!jpeg_decode_failed)
        return;
    jpeg_decode_failed = false;
    Report_Damaged_Block("colour", "cannot be decoded into its image", "has no colour");
}

void TVX_Reader::Log_Open_Summary()
{
    const QByteArray name = QFileInfo(path).completeBaseName().toUtf8();
    TVX_Log::Print(1, "File: %s - num frames: %d - file version: %d - recorded at: %d/%d/%d %02d:%02d:%02d",
            name.constData(), int(frame_count), int(version), int(header.Date_First), int(header.Date_Second), int(header.Year),
            int(header.Hour), int(header.Minute), int(header.Second));
    if (const char *line = TVX_Chunks::Sensor_Code_Log_Name(sensor_code))
        TVX_Log::Print(1, "%s", line);
}

bool TVX_Reader::Close_File()
{
    Stop_Loader();
    is_open = false;
    opened_slot = -1;
    if (!stream)
        return false;
    callback = nullptr;
    stream->Close();
    stream.reset();
    busy.store(false);
    frame_count = 0;
    version = 0;
    reader_id = -1;
    frame_list_recovered = false;
    frame_tags.Reset();
    Reset_Payload_State();
    frame_list = TVX_Frame_List();
    timestamps.Clear();
    marker_cache.clear();
    body_cache.clear();
    body_2D_cache.clear();
    std::vector<uint8_t>().swap(block_scratch);
    std::vector<uint8_t>().swap(jpeg_scratch);
    return true;
}

void TVX_Reader::Reset_Payload_State()
{
    if (k4a_transformation)
        k4a_transformation_destroy(k4a_transformation);
    k4a_transformation = nullptr;
    k4a_set_up = false;
    raw_depth_buffer.clear();
    raw_depth_width = raw_depth_height = 0;
    color_quicklz = points_quicklz = 0;
    binary16 = 0;
    uvs_present = 0;
    std::vector<float>().swap(default_uvs);
    default_uvs_width = default_uvs_height = 0;
    std::vector<uint16_t>().swap(uvs_f16);
    std::vector<float>().swap(uv_component);
}

void TVX_Reader::Stop_Loader()
{
    if (!async)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop_requested = true;
        pending_frame = -1;
    }
    wake.notify_all();
    if (loader.joinable())
    {
        loader.join();
        --running_loaders;
    }
    // A load the loader handed on is still filtered and reported.
    {
        std::lock_guard<std::mutex> lock(mutex);
        finisher_stop = true;
    }
    finisher_wake.notify_all();
    if (finisher.joinable())
        finisher.join();
    async = false;
}

int TVX_Reader::Choose_Frame_Slot()
{
    // Consumed slots first, oldest load first; the held slot and slots being loaded are never
    // chosen.
    int best = -1;
    double best_time = std::numeric_limits<double>::max();
    for (int i = 0; i < Slot_Count; ++i)
    {
        if (frame_slots[i].consumed && i != held_slot && !slot_in_flight[i] && frame_slots[i].load_time < best_time)
        {
            best = i;
            best_time = frame_slots[i].load_time;
        }
    }
    if (best >= 0)
        return best;
    for (int i = 0; i < Slot_Count; ++i)
    {
        if (i != held_slot && !slot_in_flight[i] && frame_slots[i].load_time < best_time)
        {
            best = i;
            best_time = frame_slots[i].load_time;
        }
    }
    if (best >= 0)
        frame_slots[best].consumed = true;
    return best;
}

int TVX_Reader::Load_Frame(unsigned frame, bool force, int &slot_out, bool from_loader)
{
    last_requested_frame = frame;
    const bool forced = force || frame == 0;

    if (async && !from_loader && callback)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending_frame = int64_t(frame);
            pending_force = forced;
            pending_hint = std::exchange(next_hint, -1);
        }
        wake.notify_one();
        return 0;
    }

    // The reader stays busy until the frame is reported: a report that loads again is refused.
    Slot_Load load;
    const int result = Read_Frame_Chunks_Into_Slot(frame, forced, load, true);
    slot_out = load.slot;
    if (load.read)
        last_load_result.store(result);
    if (result != 0)
        Release_Slot(load.slot);
    if (result == 5)
        Report(int(frame));
    else if (result == 0)
        Finish_Slot_Load(load);
    if (result == 0 || result == 5)
        busy.store(false);
    return result;
}

void TVX_Reader::Set_Next_Frame_Hint(int frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    next_hint = frame;
}

int TVX_Reader::Read_Frame_Chunks_Into_Slot(unsigned frame, bool forced, Slot_Load &load, bool stay_busy)
{
    load = Slot_Load();
    load.frame = frame;
    {
        std::lock_guard<std::mutex> lock(mutex);
        load.slot = Take_Opened_Frame(frame, forced);
        load.filtered = load.slot >= 0;
        if (!load.filtered)
            load.slot = Choose_Frame_Slot();
        if (load.slot >= 0 && load.slot < Slot_Count)
            slot_in_flight[load.slot] = true;
    }
    const int slot = load.slot;
    if (slot < 0 || slot >= Slot_Count)
        return 20;
    if (!stream)
        return 1;
    if (busy.exchange(true))
        return 2;
    Busy_Guard guard(busy);
    if (frame >= frame_count)
        return 4;

    TVX_Frame_Data &target = frame_slots[slot];
    if (load.filtered)
    {
        // The open's frame, as loading it again would make it.
        load.started = std::clock();
        load.read = true;
        if (stay_busy)
            guard.Keep();
        return 0;
    }
    if (!forced && slot_positions[slot] == int64_t(frame))
    {
        if (stay_busy)
            guard.Keep();
        return 5;
    }

    load.started = std::clock();
    {
        // A slot being filled is never handed out as the newest frame.
        std::lock_guard<std::mutex> lock(mutex);
        target.load_time = -1.0;
    }
    target.Detach_Buffers();

    slot_positions[slot] = -1;  // until the frame is whole in the slot
    loading_frame = frame;
    int result = 6;
    if (frame < frame_list.Positions.size())
    {
        stream->Seek(int64_t(std::min<uint64_t>(frame_list.Positions[frame], uint64_t(stream->Size()))));
        result = Load_Frame_Chunks(target, int64_t(frame));
    }
    load.read = true;
    if (result != 0)
    {
        target.frame_number = -1;
        return result;
    }
    slot_positions[slot] = int(frame);
    if (stay_busy)
        guard.Keep();
    return 0;
}

std::string TVX_Reader::Frame_Settings() const
{
    static_assert(std::is_trivially_copyable<TVX_Load_Options>::value, "settings compared as bytes");
    static_assert(std::is_trivially_copyable<Clip_Processing_Settings>::value, "settings compared as bytes");
    static_assert(std::is_trivially_copyable<cml::matrix44f_c>::value, "settings compared as bytes");
    std::string bytes;
    const auto add = [&bytes](const auto &value) {
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    add(load_options);
    add(clip_settings);
    add(transform_override_on);
    add(transform_override);
    add(base_transform_on);
    add(base_transform);
    return bytes;
}

void TVX_Reader::Keep_Opened_Frame(int slot, unsigned long lines_before)
{
    opened_slot = -1;
    // Passes with state of their own, random jitter, or a transform taken from the newest
    // frame would load it differently again; so would a frame that said anything.
    if (marker_pass_on || body_pose_pass_on || load_options.body_segmentation_on || clip_settings.jitter_on ||
        !Reads_Ahead() || opening_passed_damage || TVX_Log::Lines_Said() != lines_before)
        return;
    if (slot < 0 || slot >= Slot_Count || slot_positions[slot] < 0)
        return;
    opened_slot = slot;
    opened_frame = unsigned(slot_positions[slot]);
    opened_settings = Frame_Settings();
}

int TVX_Reader::Take_Opened_Frame(unsigned frame, bool forced)
{
    const int slot = std::exchange(opened_slot, -1);
    if (slot < 0 || !forced || frame != opened_frame || slot_positions[slot] != int64_t(frame) || slot == held_slot ||
        slot_in_flight[slot] || frame_slots[slot].consumed || Frame_Settings() != opened_settings)
        return -1;
    return slot;
}

void TVX_Reader::Release_Slot(int slot)
{
    if (slot < 0 || slot >= Slot_Count)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    slot_in_flight[slot] = false;
}

void TVX_Reader::Finish_Slot_Load(const Slot_Load &load)
{
    TVX_Frame_Data &target = frame_slots[load.slot];
    if (!load.filtered)
        Apply_Clip_Filters(target, load.frame);
    target.calibration = lens_calibration.Data;

    if (load_timing_on)
    {
        const double ms = double(std::clock() - load.started) * 1000.0 / CLOCKS_PER_SEC;
        last_load_seconds = float(ms * 0.001);
        TVX_Log::Print(1, "Frame loaded in: %.1f ms (%.2f fps)\n", ms, ms > 0.0 ? 1000.0 / ms : 0.0);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        target.load_time = Now_Seconds();
        target.consumed = false;
        slot_in_flight[load.slot] = false;
    }
    Report(target.frame_number);
}

int TVX_Reader::Load_Frame_Chunks(TVX_Frame_Data &slot, int64_t listed, bool pass_over)
{
    take_cause.clear();
    const int64_t frame_position = stream->Tell();
    if (Read_Chunk_Tag() != TVX_Format::Chunk_Frame)
        return 6;
    stream->Read_I32(slot.frame_number);
    stream->Read_U8(frame_sensor_id);
    stream->Read_Matrix(slot.transform);
    uint64_t color_position = 0, points_position = 0;
    stream->Read_U64(color_position);
    stream->Read_U64(points_position);
    // A writer always stores a transform (the identity at least): none is a wiped Frame chunk.
    const bool no_transform = Is_Zero_Matrix(slot.transform);
    if (!load_options.keep_recorded_transform)
        slot.transform.identity();
    if (const int missing = Listed_Content_Missing(listed, color_position, points_position, no_transform))
        return missing;
    // The frame's own bytes run from its tag to `reach`; each chunk read extends them.
    const int64_t own_start = frame_position + int64_t(TVX_Format::Frame_Chunk_Size);
    int64_t reach = own_start;
    // Raw depth frames fill the colour buffers from the depth; their colour is decoded in turn.
    const Side_Decode_Scope side_decode(color_side_decode_on, *side_worker, !raw_depth && !pass_over);
    const Flag_Scope passing(passing_over, pass_over);

    jpeg_decode_failed = false;
    if (color_position == 0 && !pass_over)
        Empty_Color(slot);
    if (points_position == 0 && !pass_over)
        Empty_Points(slot);
    if (color_position != 0)
    {
        if (!Chunk_In_Frame(color_position, own_start, reach))
            return 7;
        if (raw_depth && !pass_over)
            load_options.decode_color = 1;
        const bool skip = pass_over || (!load_options.convert_color && !load_options.decode_color);
        stream->Seek(int64_t(color_position));
        block_in_length_end = -1;
        const int result = Read_Color(&slot, load_options.convert_color != 0, skip);
        if (result != 0)
            return result;
        // A block within the stated length ends the colour where the block does: the rest of
        // the length may hold the next frame.
        reach = std::max(reach, block_in_length_end >= 0 ? block_in_length_end : stream->Tell());
    }
    if (points_position != 0)
    {
        if (!Chunk_In_Frame(points_position, own_start, reach))
            return 8;
        stream->Seek(int64_t(points_position));
        const int result = Read_Points(&slot, load_options.build_depth_image && !pass_over,
                                       pass_over || !load_options.load_points);
        if (result != 0)
            return result;
    }
    Read_Frame_Records(slot, pass_over);
    Report_Failed_Jpeg();
    return 0;
}

int TVX_Reader::Listed_Content_Missing(int64_t listed, uint64_t color_position, uint64_t points_position,
                                       bool no_transform) const
{
    if (listed < 0 || frame_list_recovered || color_position != 0 || points_position != 0)
        return 0;
    // Older takes list no times: a frame with neither chunk and no transform lost its Frame
    // chunk's fields.
    if (!TVX_Format::Has_Timestamped_Frame_List(version))
        return no_transform ? 7 : 0;
    // The writer lists the times of what it wrote: a frame with neither chunk whose times say it
    // held colour or points has lost them (its Frame chunk was wiped), it is no empty frame.
    const TVX_Timestamp_Lists &listed_times = frame_list.Timestamps;
    if (size_t(listed) >= listed_times.Points.size() || size_t(listed) >= listed_times.Color.size())
        return 0;
    if (listed_times.Color[size_t(listed)] != 0.0)
        return 7;
    if (listed_times.Points[size_t(listed)] != 0.0)
        return 8;
    return 0;
}

bool TVX_Reader::Chunk_In_Frame(uint64_t position, int64_t own_start, int64_t reach)
{
    if (position >= uint64_t(stream->Size()))
    {
        stream->Mark_Ran_Short();  // the chunk was cut off with the file
        return false;
    }
    if (position < uint64_t(own_start))
        return false;
    // Chunks usually follow one another; a gap must not hold the start of another frame.
    return int64_t(position) <= reach || frame_tags.Find(*stream, reach, int64_t(position)) < 0;
}

void TVX_Reader::Read_Frame_Records(TVX_Frame_Data &slot, bool pass_over)
{
    // Passing a frame over reads the records that carry times and passes the large ones over.
    const auto skip = [pass_over](uint8_t load) { return !pass_over && !load; };
    // The frame counts as loaded whatever these answer; after a record that does not fit
    // the file, the ones behind it are not read.
    if (version >= 4)
    {
        // A block that is absent or cannot be read leaves the frame without it (and without the
        // audio behind a body-ID image that cannot be read), not with the slot's last one.
        uint8_t has_body_ids = 0;
        stream->Read_U8(has_body_ids);
        if (!has_body_ids && !pass_over)
            Empty_Body_IDs(slot);
        if (has_body_ids && Read_BodyIDs(&slot, pass_over || !load_options.load_body_ids) != 0)
        {
            if (!pass_over)
            {
                Empty_Body_IDs(slot);
                Empty_Audio(slot);
            }
            return;
        }
        if (Read_Audio(&slot, pass_over || !load_options.load_audio) != 0)
        {
            if (!pass_over)
                Empty_Audio(slot);
            return;
        }
    }
    if (version == 5 || version == 6)
        Read_Bodies_v5(&slot, skip(load_options.load_bodies));
    else if (version >= 7)
        Read_Bodies_v7(&slot, skip(load_options.load_bodies));
    if (version >= 5)
        Read_Faces(&slot, skip(load_options.load_faces));
    if (version == 5 || version == 6)
        Read_Markers_v5(&slot, skip(load_options.load_markers));
    else if (version == 7 || version == 8)
        Read_Markers_v7(&slot, skip(load_options.load_markers));
    else if (version >= 9)
        Read_Markers_v9(&slot, skip(load_options.load_markers));
}

void TVX_Reader::Report(int frame_number)
{
    if (callback)
        callback(reader_id, frame_number);
}

// A points time of 0 marks a frame without points (the frame list of later takes keeps one
// entry per frame); it counts only when no frame has points.
static bool Has_Points_Time(const std::vector<double> &times)
{
    return std::any_of(times.begin(), times.end(), [](double t) { return t != 0.0; });
}

int TVX_Reader::Find_Frame_At_Time(double t)
{
    auto nearest = [t](const std::vector<double> &times) {
        const bool skip_zero = Has_Points_Time(times);
        int best = -1;
        double best_distance = std::numeric_limits<double>::max();
        for (size_t i = 0; i < times.size(); ++i)
        {
            if (skip_zero && times[i] == 0.0)
                continue;
            const double distance = std::fabs(times[i] - t);
            if (distance < best_distance)
            {
                best = int(i);
                best_distance = distance;
            }
        }
        return best;
    };
    if (version >= 6)
        return nearest(timestamps.Points);
    if (timestamps.Points.empty() || timestamps.Points.size() != timestamps.Points_Frames.size())
        return -1;
    const int index = nearest(timestamps.Points);
    return index < 0 ? -1 : timestamps.Points_Frames[size_t(index)];
}

int TVX_Reader::Load_Frame_At_Time(double t)
{
    const int frame = Find_Frame_At_Time(t);
    last_requested_frame = uint32_t(frame);
    if (frame < 0)
        return 6;
    int slot = -1;
    return Load_Frame(unsigned(frame), true, slot, false);
}

// Slot most recently loaded, -1 when none is; the caller holds the mutex.
int TVX_Reader::Newest_Slot() const
{
    int newest = -1;
    double newest_time = 0.0;
    for (int i = 0; i < Slot_Count; ++i)
    {
        if (frame_slots[i].load_time > newest_time)
        {
            newest = i;
            newest_time = frame_slots[i].load_time;
        }
    }
    return newest;
}

TVX_Frame_Data TVX_Reader::Get_Newest_Frame()
{
    std::lock_guard<std::mutex> lock(mutex);
    opened_slot = -1;  // its buffers are shared from here on
    const int newest = Newest_Slot();
    if (newest < 0)
        return TVX_Frame_Data();
    held_slot = newest;
    return frame_slots[newest];
}

cml::matrix44f_c TVX_Reader::Get_Newest_Transform()
{
    return Compose_Sensor_Transform(Get_Newest_Frame().transform);
}

cml::matrix44f_c TVX_Reader::Compose_Sensor_Transform(const cml::matrix44f_c &own) const
{
    cml::matrix44f_c result = (transform_override_on ? transform_override : own) * clip_settings.clip_transform;
    if (base_transform_on)
        result = base_transform * result;
    return result;
}

void TVX_Reader::Mark_Frame_Used(int slot)
{
    if (slot < 0 || slot >= Slot_Count)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (slot == held_slot)
        held_slot = -1;
    frame_slots[slot].consumed = true;
    for (int i = 0; i < Slot_Count; ++i)
    {
        if (i != slot && i != held_slot && !frame_slots[i].consumed && frame_slots[i].load_time < frame_slots[slot].load_time)
            frame_slots[i].consumed = true;
    }
}

void TVX_Reader::Get_Time_Range(double &minimum, double &maximum)
{
    minimum = maximum = 0.0;
    if (timestamps.Points.empty())
        return;
    const bool skip_zero = Has_Points_Time(timestamps.Points);
    bool first = true;
    for (double t : timestamps.Points)
    {
        if (skip_zero && t == 0.0)
            continue;
        if (first)
            minimum = maximum = t;
        first = false;
        minimum = std::min(minimum, t);
        maximum = std::max(maximum, t);
    }
}

std::vector<double> TVX_Reader::Get_Timestamps() { return timestamps.Points; }

void TVX_Reader::Get_Frame_Sizes(int &color_width, int &color_height, int &points_width, int &points_height) const
{
    color_width = color_width_0;
    color_height = color_height_0;
    points_width = points_width_0;
    points_height = points_height_0;
}

void TVX_Reader::Loader_Thread()
{
    const int team_alone = omp_get_max_threads();
    loader_running.store(true);
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop_requested)
    {
        if (pending_frame < 0)
        {
            wake.wait_for(lock, std::chrono::milliseconds(15));
            continue;
        }
        const unsigned frame = unsigned(pending_frame);
        const bool force = pending_force;
        const int64_t hint = pending_hint;
        pending_frame = pending_hint = -1;
        lock.unlock();
        omp_set_num_threads(Loader_Team_Size(team_alone));
        Slot_Load load;
        if (!Take_Read_Ahead(frame, force, load))
        {
            Drop_Read_Ahead();
            load.result = Read_Frame_Chunks_Into_Slot(frame, force, load);
        }
        Hand_To_Finisher(load);
        if (hint >= 0 && Reads_Ahead())
            Read_Ahead(unsigned(hint));
        lock.lock();
    }
    lock.unlock();
    Drop_Read_Ahead();
    loader_running.store(false);
}

// Waits until the finishing thread took the load before (it finishes loads in order).
void TVX_Reader::Hand_To_Finisher(const Slot_Load &load)
{
    std::unique_lock<std::mutex> lock(mutex);
    finisher_took.wait(lock, [this] { return !finisher_has_load; });
    finisher_load = load;
    finisher_has_load = true;
    lock.unlock();
    finisher_wake.notify_one();
}

void TVX_Reader::Finisher_Thread()
{
    const int team_alone = omp_get_max_threads();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        finisher_wake.wait(lock, [this] { return finisher_has_load || finisher_stop; });
        if (!finisher_has_load)
            return;
        const Slot_Load load = finisher_load;
        finisher_has_load = false;
        finisher_took.notify_one();
        lock.unlock();
        omp_set_num_threads(Loader_Team_Size(team_alone));
        Finish_Handed_Load(load);
        lock.lock();
    }
}

void TVX_Reader::Finish_Handed_Load(const Slot_Load &load)
{
    if (load.result == 0)
    {
        last_load_result.store(0);
        Finish_Slot_Load(load);
        return;
    }
    Release_Slot(load.slot);
    if (load.result == 5)
    {
        Report(int(load.frame));
        return;
    }
    // A failed load still reports, so that nobody waits for it for ever.
    last_load_result.store(load.result);
    Report(-1);
}

// A body's transform is the newest finished frame's, which reading ahead would change.
bool TVX_Reader::Reads_Ahead() const { return version < 5 || !load_options.load_bodies; }

void TVX_Reader::Read_Ahead(unsigned frame)
{
    const bool damage_named = damaged_frames.count(frame) != 0;
    const bool cause_named = take_cause_logged;
    ahead_lines.Start();
    ahead_load.result = Read_Frame_Chunks_Into_Slot(frame, true, ahead_load);
    ahead_lines.Stop();
    ahead_names_damage = !damage_named && damaged_frames.count(frame) != 0;
    ahead_names_cause = !cause_named && take_cause_logged;
    ahead_valid = true;
}

bool TVX_Reader::Take_Read_Ahead(unsigned frame, bool forced, Slot_Load &load)
{
    // Without a slot or while another load read the take, nothing was read: it is read again.
    if (!ahead_valid || ahead_load.frame != frame || !forced || !ahead_load.read)
        return false;
    load = ahead_load;
    ahead_valid = false;
    ahead_lines.Release();
    return true;
}

// The chunks read ahead for a frame that was not asked for next: the slot is free again, and
// its lines are forgotten with what they named, so that a later load of the frame names it.
void TVX_Reader::Drop_Read_Ahead()
{
    if (!ahead_valid)
        return;
    ahead_valid = false;
    ahead_lines.Drop();
    if (ahead_names_damage)
    {
        damaged_frames.erase(ahead_load.frame);
        --damaged_frame_count;
    }
    if (ahead_names_cause)
        take_cause_logged = false;
    const int slot = ahead_load.slot;
    if (slot >= 0 && slot < Slot_Count && ahead_load.read)
    {
        slot_positions[slot] = -1;
        frame_slots[slot].frame_number = -1;
    }
    Release_Slot(slot);
}
