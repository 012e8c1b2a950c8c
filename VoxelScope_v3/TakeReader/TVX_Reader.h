#pragma once

#include "Clip_Processing_Settings.h"
#include "Recording_Stream.h"
#include "TVX_File_Header.h"
#include "TVX_Frame_Data.h"
#include "TVX_Frame_List.h"
#include "TVX_Frame_Tag_Scan.h"
#include "TVX_Frame_Passes.h"
#include "TVX_Load_Options.h"
#include "TVX_Log.h"
#include "Sensor_Calibration.h"
#include "TVX_Pixel_Tables.h"
#include "zCalibration.h"

#include <cml/cml.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct k4a_transformation_s;
class TVX_Side_Worker;
class QuickLZ_Decompressor;

// Called when a requested frame is ready: the reader's id and the frame number.
// A failed asynchronous load reports with frame number -1 (see TVX_Reader::Last_Load_Result).
typedef void (*Frame_Loaded_Callback)(int reader_id, int frame_number);

// Opens one take, keeps its frame list and timestamps, and decodes frames into ten
// frame slots, synchronously or on a loader thread of its own. The loader thread reads a
// frame's chunks and hands the slot to a finishing thread, which filters and reports it;
// told the frame that comes next, the loader reads its chunks meanwhile.
class TVX_Reader
{
public:
    static constexpr int Slot_Count = 10;

    TVX_Reader();
    ~TVX_Reader();
    TVX_Reader(const TVX_Reader &) = delete;
    TVX_Reader &operator=(const TVX_Reader &) = delete;

    // 0, or 14 (cannot open), 15 (no File tag), 16 (version above 9), 17 (a missing
    // header chunk or frame list), 20 (no frame can be loaded; a frame that cannot is named in a
    // warning and fails alone when it is loaded).
    int Open_File(const QString &path, int &frame_count, bool async);
    // Reads a take held in memory (the same steps as Open_File).
    int Open_Memory(const std::vector<uint8_t> &bytes, const QString &name, int &frame_count, bool async);
    bool Close_File();

    // Codes: 0 loaded or queued, 1 no take open, 2 another load in progress, 4 frame not
    // below the frame count, 5 the slot already holds the frame, 6 no Frame tag, 7 to 12
    // and 18 colour and point errors, 20 no slot.
    int Load_Frame(unsigned frame, bool force, int &slot, bool from_loader);
    // The frame the next asynchronous load will be followed by, -1 when none is known: its
    // chunks are read ahead while the loaded frame is filtered (read-ahead is left out while
    // bodies are loaded, whose transforms are those of the newest finished frame). Set just
    // before that Load_Frame; a later load of another frame only costs the read.
    void Set_Next_Frame_Hint(int frame);
    int Find_Frame_At_Time(double t);
    int Load_Frame_At_Time(double t);

    TVX_Frame_Data Get_Newest_Frame();
    cml::matrix44f_c Get_Newest_Transform();
    void Mark_Frame_Used(int slot);
    void Get_Time_Range(double &minimum, double &maximum);
    std::vector<double> Get_Timestamps();
    void Get_Frame_Sizes(int &color_width, int &color_height, int &points_width, int &points_height) const;

    // Result of the last completed load (for a failed asynchronous report).
    int Last_Load_Result() const { return last_load_result.load(); }
    bool Is_Open() const { return is_open; }
    int Frame_Count() const { return int(frame_count); }
    // The take's frame list was missing or damaged: its frames were found by walking the file.
    bool Frame_List_Recovered() const { return frame_list_recovered; }
    // Frames loaded since the take was opened whose colour, points, body-ID image or audio
    // block was larger than its buffer (each logged once, by name, and left without that payload).
    int Damaged_Frame_Count() const { return damaged_frame_count.load(); }
    int Version() const { return version; }
    int Sensor_Code() const { return sensor_code; }
    float Frame_Rate() const { return frame_rate; }
    const Sensor_Calibration_Data &Calibration() const { return lens_calibration.Data; }
    const TVX_Frame_Data &Slot(int index) const { return frame_slots[index]; }
    const TVX_Timestamp_Lists &Timestamp_Lists() const { return timestamps; }

    // ---- Set by the batch worker before Open_File -------------------------
    TVX_Load_Options load_options;
    Clip_Processing_Settings clip_settings;
    uint8_t flip_x_and_z = 0;
    bool transform_override_on = false;
    cml::matrix44f_c transform_override;  // zero matrix
    bool base_transform_on = false;
    cml::matrix44f_c base_transform;      // zero matrix
    bool marker_pass_on = false;          // nothing switches the marker pass on
    bool body_pose_pass_on = false;       // nor the body-pose pass
    bool body_pose_segmentation_on = false;  // segment with the estimated poses too (never on)
    // Components of the frame passes: the marker detector from its registered factory when
    // the reader is made; body segmentation (the registered one, else the body-tracking
    // component) and the pose estimator on first use. Null until then, or without one.
    std::unique_ptr<TVX_Body_Segmenter> body_segmentation;
    std::unique_ptr<TVX_Marker_Detector> marker_detector;
    std::unique_ptr<TVX_Pose_Estimator> pose_estimator;
    bool load_timing_on = false;
    // Set after Open_File
    Frame_Loaded_Callback callback = nullptr;
    int reader_id = -1;

    // ---- Chunk readers (each reads from the current stream position) ------
    int Read_Chunk_Tag();
    int Read_Header();
    int Read_Frame_List();
    int Read_Distortion_Table();
    int Read_InitialUVs();
    void Read_Timestamps_Legacy();

    // Colour and points payloads: 0 or the error codes above; 21 without a frame.
    int Read_Color(TVX_Frame_Data *frame, bool convert, bool skip);
    int Read_Points(TVX_Frame_Data *frame, bool depth_image, bool skip);

    // Per-frame records: 0, or 21 without a frame.
    int Read_BodyIDs(TVX_Frame_Data *frame, bool skip);
    int Read_Audio(TVX_Frame_Data *frame, bool skip);
    int Read_Bodies_v5(TVX_Frame_Data *frame, bool skip);
    int Read_Bodies_v7(TVX_Frame_Data *frame, bool skip);
    int Read_Faces(TVX_Frame_Data *frame, bool skip);
    int Read_Markers_v5(TVX_Frame_Data *frame, bool skip);
    int Read_Markers_v7(TVX_Frame_Data *frame, bool skip);
    int Read_Markers_v9(TVX_Frame_Data *frame, bool skip);

private:
    // A frame's chunks read into a slot, before its filters.
    struct Slot_Load
    {
        unsigned frame = 0;
        int slot = -1;
        int result = 0;
        bool read = false;  // the chunks were read (result is theirs)
        bool filtered = false;  // the slot holds the open's frame, filtered already
        std::clock_t started = 0;
    };

    int Open_Stream_Common(int &frame_count_out, bool async);
    int Choose_Frame_Slot();
    // Chooses a slot (kept from other loads until Release_Slot or its filters end) and reads
    // the frame's chunks into it: 0, 5 when the slot already holds it, or an error code. With
    // stay_busy the reader is left busy after 0 and 5, for the caller to clear.
    int Read_Frame_Chunks_Into_Slot(unsigned frame, bool forced, Slot_Load &load, bool stay_busy = false);
    // The bytes of every setting a frame's load and filters depend on.
    std::string Frame_Settings() const;
    // After the open's first frame: keeps it for the first load when loading it again would
    // give the same frame and say nothing.
    void Keep_Opened_Frame(int slot, unsigned long lines_before);
    // The kept frame's slot when the load is the first since the open, forced, of that frame,
    // with the same settings and the slot untouched; else -1. Forgets it either way; the
    // caller holds the mutex.
    int Take_Opened_Frame(unsigned frame, bool forced);
    void Release_Slot(int slot);
    // Filters the slot, makes it the newest frame and reports it.
    void Finish_Slot_Load(const Slot_Load &load);
    // On the finishing thread: a handed load's report, after its filters when it was read.
    void Finish_Handed_Load(const Slot_Load &load);
    void Hand_To_Finisher(const Slot_Load &load);
    bool Reads_Ahead() const;
    void Read_Ahead(unsigned frame);
    // The load read ahead when it is `frame` (its held lines written), else false.
    bool Take_Read_Ahead(unsigned frame, bool forced, Slot_Load &load);
    void Drop_Read_Ahead();
    int Newest_Slot() const;
    // Reads the frame whose Frame tag is at the stream position; `listed` is its index in the
    // frame list (-1 for a frame found by walking the file). With `pass_over` the payloads are
    // passed over and only the small records are read (their times), whatever the options.
    int Load_Frame_Chunks(TVX_Frame_Data &slot, int64_t listed, bool pass_over = false);
    void Read_Frame_Records(TVX_Frame_Data &slot, bool pass_over);
    // Whether a chunk at `position` is the frame's own: after its Frame chunk, and within the
    // bytes the frame has reached so far or with no other Frame tag before it.
    bool Chunk_In_Frame(uint64_t position, int64_t own_start, int64_t reach);
    // 0, or the error of a listed frame without Color and Points chunks: for versions 1 to 5, 7
    // when its Frame chunk holds no transform either; for versions 6+, when its frame list times
    // say it has them, 7 for colour, else 8 for points.
    int Listed_Content_Missing(int64_t listed, uint64_t color_position, uint64_t points_position,
                               bool no_transform) const;
    // Loads the first frame that can be read into `slot`, naming each one that cannot; the
    // frame's index, -1 when none can be read or a cause of the take's own stops the search.
    int Load_First_Readable_Frame(int &slot);
    // A cause that fails every frame of the take (its tables or calibration, not a frame's
    // bytes): logged once per take, the first time a frame meets it.
    void Note_Take_Cause(const std::string &cause);
    // A colour, points, body-ID image or audio block that decompresses to more than its buffer:
    // the frame goes on without that payload (its buffer emptied by the caller), logged once per
    // frame and counted.
    void Report_Oversized_Block(const char *payload, const char *holder);
    // Any damaged payload block: "<payload> block of frame N <fault>: the frame <outcome>", logged
    // once per frame and counted, as above.
    void Report_Damaged_Block(const char *payload, const std::string &fault, const std::string &outcome);
    // A JPEG that the decoder gave up on (on the side worker) is reported once the decode is done.
    void Report_Failed_Jpeg();
    QByteArray File_Name() const;
    // The clip's filter chain over a freshly loaded slot (on the loading thread).
    void Apply_Clip_Filters(TVX_Frame_Data &slot, unsigned frame);
    void Run_Body_Segmentation(TVX_Frame_Data &slot);
    void Run_Marker_Pass(TVX_Frame_Data &slot, unsigned frame);
    void Run_Body_Pose_Pass(TVX_Frame_Data &slot, unsigned frame);
    void Segment_With_Poses(TVX_Frame_Data &slot);
    void Report(int frame_number);
    void Loader_Thread();
    void Finisher_Thread();
    void Stop_Loader();
    void Log_Open_Summary();
    void Apply_Default_Calibration();
    // The bodies, faces, markers and board the timestamp scan read into a slot.
    void Forget_Scanned_Records(TVX_Frame_Data &slot);
    void Reset_Payload_State();

    int Read_Color_v1(TVX_Frame_Data &frame, bool convert, bool skip);
    int Read_Color_v3(TVX_Frame_Data &frame, bool convert, bool skip);
    int Read_Raw_Color(TVX_Frame_Data &frame, uint64_t length, bool skip, const char *warning);
    void Ensure_Color_Buffers(TVX_Frame_Data &frame, uint64_t length);
    // A JPEG that cannot be decoded into the chunk's image: a black image of the chunk's size
    // (none when that is no size a JPEG here can have), named and counted.
    void Refuse_Jpeg(TVX_Frame_Data &frame);
    // Both colour buffers black at the frame's colour size, or (not `black`) none.
    void Blacken_Color(TVX_Frame_Data &frame, bool black);
    // A frame without a Color chunk has no colour image (a raw-depth frame a black one of the
    // calibration's colour size, which its points are mapped through), not the slot's last one.
    void Empty_Color(TVX_Frame_Data &frame);
    // A frame without a Points chunk has no grid, nor any buffer made from one.
    void Empty_Points(TVX_Frame_Data &frame);
    // The copy of the 3-byte image: the image's own storage (true) or dropped with its
    // source (false)...
    bool Prepare_Color_Copy(TVX_Frame_Data &frame);
    // ... and with `convert` the image (and so the copy) filled from the 4-byte image.
    void Fill_Color_Copy(TVX_Frame_Data &frame, bool convert);

    int Read_Points_v1(TVX_Frame_Data &frame, uint64_t length, bool depth_image, bool skip);
    int Read_Points_v2(TVX_Frame_Data &frame, uint64_t length, bool depth_image, bool skip);
    int Read_Points_v3(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip);
    int Read_Points_v4(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip);
    int Read_Points_v6(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip);
    int Read_Points_v7_K4A_Low(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip);
    int Read_Points_v7_K4A_Hi(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip);
    // The version's payload reader.
    int Read_Points_Payload(TVX_Frame_Data &frame, uint64_t length_or_count, bool depth_image, bool skip);
    bool Points_Size_Plausible(uint64_t cells, uint64_t length_or_count) const;
    // True (the take's cause noted) when a grid that agrees with its own stated size does not
    // match the direction table.
    bool Grid_Differs_From_Table(uint64_t cells, uint64_t length_or_count);
    // A distances or depth block larger than its grid: emptied and reported.
    void Refuse_Points_Block(void *destination, size_t bytes);
    // A texture-coordinate block larger than its grid: reported; the frame gets the default table.
    void Refuse_UV_Block();
    // A body-ID image or audio block larger than its buffer: the buffer emptied and reported.
    void Refuse_Record_Block(const TVX_Buffer<uint8_t> &buffer, const char *payload, const char *holder);
    void Ensure_Grid_Buffers(TVX_Frame_Data &frame, uint16_t width, uint16_t height, bool zero_points = true,
                             bool zero_uvs = true, bool zero_depth = true);
    void Ensure_Default_UVs(uint16_t width, uint16_t height);
    // One component (0: u, 1: v) of the default table into the frame's texture coordinates.
    void Fill_Default_UV_Axis(TVX_Frame_Data &frame, int axis) const;
    // Distances of a grid into `distances` (binary16 ones into `distances_f16`, and widened
    // into `distances` when `widen`); `warning` for a block larger than the grid.
    int Read_Distances(size_t cells, bool compressed, const char *warning, bool widen = true);
    void Rebuild_Points_From_Distances(TVX_Frame_Data &frame);
    void Fill_Depth_Image(TVX_Frame_Data &frame);
    void Validate_Points(TVX_Frame_Data &frame);
    // `warning`: the reader's text for a block larger than the grid.
    int Read_Raw_Depth_Block(TVX_Frame_Data &frame, uint64_t count, bool skip, const char *warning);
    int Set_Up_K4A(const TVX_Frame_Data &frame);
    cml::matrix44f_c Compose_Sensor_Transform(const cml::matrix44f_c &own) const;
    cml::matrix44f_c Current_Sensor_Transform();

    enum Block_Result
    {
        Block_Read = 0,     // destination filled
        Block_Refused = 1,  // larger than the destination: warning logged, destination unchanged
        Block_Corrupt = 2,  // the block does not fit the file or does not decode
        Block_Empty = 3     // a stored block whose two sizes disagree: nothing copied, destination cleared
    };
    Block_Result Read_QuickLZ_Block(uint64_t block_length, void *destination, size_t capacity, const char *warning);
    Block_Result Read_Sized_QuickLZ_Block(void *destination, size_t capacity, const char *warning);
    // QuickLZ blocks at the start of a stated length (colour, and points of versions 1 to 3):
    // the length holds the uncompressed size, a compressed block is shorter, a stored one
    // longer. Peek: true when a whole block lies in the file from here (its size in
    // `block_size`). Consume: reads (or skips) it and moves past `length` bytes, or past the
    // block when it is longer, clamped to the end of the file.
    bool Peek_Block_Size(uint64_t &block_size);
    Block_Result Consume_Block_In_Length(uint64_t length, uint64_t block_size, void *destination, size_t capacity,
                                         bool skip, const char *warning);
    Block_Result Consume_Points_Block(uint64_t length, void *destination, size_t capacity, bool skip,
                                      const char *warning);
    bool Skip_Sized_Block();
    bool Skip_Bytes(uint64_t count);

    // Whether every listed frame lies between the header and the frame list, in rising order,
    // starts with a Frame tag and (versions 6+) has the points time the list gives it, and no
    // whole frame lies before, between or after the listed ones (one the list left out).
    // Listed colour, body, face, marker and board times that disagree with the frames' own are
    // replaced by them (the take is reported damaged once); a points time that disagrees
    // refuses the list.
    bool Frame_List_Holds_Up(int64_t first_frame_position);
    bool Listed_Points_Time_Matches(uint64_t frame_position, double listed_time);
    // Within half a frame: a points time further off means the list does not locate the frame.
    bool Time_Near(double own, double listed) const;
    // Whether a whole frame lies in the bytes between two listed frames (from `from` to `to`).
    bool Frame_Between(int64_t from, int64_t to, TVX_Frame_Data &scratch);
    // Takes cut short or with a damaged frame list: rebuilds the frame list from the whole
    // frames found by scanning the file for Frame chunks from the first frame's position.
    int Recover_Frame_List(int64_t first_frame_position);
    bool Walk_Frame(int64_t position, TVX_Frame_Data &scratch, int64_t &resume_position, int64_t listed);
    // What the first chunk position of a Frame chunk in the scan window says before the frame
    // is walked: it may be a frame, it is none, or its chunk lies past the end of the file.
    enum class Candidate { Walk, Not_A_Frame, Cut_Short };
    // A candidate that could not be walked is a frame cut by the end of the file when its Frame
    // chunk is whole and its first chunk lies where a writer puts it, past the end.
    bool Cut_By_End_Of_File(int64_t position, Candidate screened);
    // A Frame tag where the next frame begins (from `next_from` to `next_to`: after the last
    // whole frame, or the header) whose Frame chunk the end of the file cuts is a frame cut short
    // too; elsewhere it may be the start of anything.
    bool Cut_Inside_Frame_Chunk(int64_t position, int64_t next_from, int64_t next_to) const;
    Candidate Screen_Candidate(int64_t position) const;
    int64_t Find_Frame_Tag(int64_t from);
    bool Frame_Tag_At(int64_t position);

    int Read_Body_List(TVX_Frame_Data *frame, bool skip, bool v7_form);
    int Read_Marker_List(TVX_Frame_Data *frame, bool skip, int form);
    void Read_Marker_Body(zAruco_Marker &marker, int form);
    void Skip_Marker_Body(int form);
    void Read_Board(TVX_Frame_Data &frame);

    // ---- Take state ----------------------------------------------------------
    QString path;
    std::unique_ptr<Recording_Stream> stream;
    std::atomic<bool> busy{false};
    bool is_open = false;
    TVX_File_Header header;
    TVX_Frame_List frame_list;           // frame positions (and the frame list's timestamps)
    TVX_Timestamp_Lists timestamps;      // per stream: from the frame list or the scan
    bool frame_list_recovered = false;
    TVX_Frame_Tag_Scanner frame_tags;
    void *jpeg_handle = nullptr;         // tjhandle
    std::unique_ptr<QuickLZ_Decompressor> quicklz;
    std::vector<uint8_t> block_scratch;  // compressed blocks and JPEG data
    int64_t block_in_length_end = -1;    // where the last block within a stated length ended
    int64_t block_in_length_stop = -1;   // and where its stated length left the stream
    bool passing_over = false;           // a frame is read for its extent and times only

    std::atomic<uint32_t> last_requested_frame{0};
    uint32_t loading_frame = 0;          // index of the frame being read (on the loading thread)
    int slot_positions[Slot_Count];      // frame index each slot holds, -1 for none
    bool opening = false;                // the take is being opened: frames are only tried
    bool opening_passed_damage = false;  // a damaged block was met (and not named) while opening
    int opened_slot = -1;                // the open's frame, kept for the first load (or -1)
    unsigned opened_frame = 0;
    std::string opened_settings;         // Frame_Settings() it was loaded with
    std::string take_cause;              // a take-wide cause met by the last frame read
    bool take_cause_logged = false;
    std::set<uint32_t> damaged_frames;   // frames named for an oversized block (loading thread)
    std::atomic<int> damaged_frame_count{0};
    uint32_t frame_count = 0;
    uint8_t version = 0;
    float frame_rate = 30.0f;
    int32_t sensor_code = 0;
    uint8_t raw_depth = 0;

    TVX_Frame_Data frame_slots[Slot_Count];
    float last_load_seconds = 0.0f;
    uint8_t frame_sensor_id = 0;
    QString take_name = "No Name";
    Sensor_Calibration lens_calibration;  // holds the take's calibration record

    // Frame 0 as opened
    double color_timestamp_0 = 0.0, points_timestamp_0 = 0.0;
    int color_width_0 = 0, color_height_0 = 0;
    int points_width_0 = 0, points_height_0 = 0;

    // Payload readers
    bool color_conversion_due = false;   // the 3-byte image is to be made from the 4-byte one
    bool jpeg_decode_due = false;        // jpeg_scratch holds a JPEG for the 4-byte image
    bool jpeg_decode_failed = false;     // the decoder gave up on it: the image was made black
    std::vector<uint8_t> jpeg_scratch;
    // While a frame loads, its JPEG is decoded on the side worker (waited for before the
    // load ends) as the points are read.
    bool color_side_decode_on = false;
    std::unique_ptr<TVX_Side_Worker> side_worker;
    uint8_t color_quicklz = 0;
    uint8_t points_quicklz = 0;
    uint8_t binary16 = 0;
    uint8_t uvs_present = 0;
    TVX_Direction_Table directions;      // DirVecs: N x 3
    TVX_Initial_UVs initial_uvs;         // InitUVs
    std::vector<float> distances;        // N
    bool points_validated = false;       // the points reader already emptied invalid cells
    bool uvs_read = false;               // the points reader wrote texture coordinates of its own
    bool default_uvs_due = false;        // the frame's texture coordinates still need the default table
    std::vector<uint16_t> distances_f16; // N
    std::vector<uint16_t> uvs_f16;       // 2 per cell
    std::vector<float> uv_component;     // one texture coordinate per cell
    std::vector<float> default_uvs;      // 2 per cell of the last grid size
    uint16_t default_uvs_width = 0, default_uvs_height = 0;

    // Raw Azure Kinect depth
    std::vector<uint16_t> raw_depth_buffer;
    uint16_t raw_depth_width = 0, raw_depth_height = 0;
    bool k4a_set_up = false;
    k4a_transformation_s *k4a_transformation = nullptr;
    int k4a_depth_mode = 0, k4a_color_resolution = 0;
    cml::matrix44f_c color_to_depth_m;   // M

    // Passes that nothing switches on keep a per-frame cache
    std::vector<QVector<zAruco_Marker>> marker_cache;
    std::vector<QVector<zBody_raw>> body_cache;
    std::vector<std::vector<zBody_2D>> body_2D_cache;

    // ---- Loader -----------------------------------------------------------------
    bool async = false;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread loader;
    bool stop_requested = false;
    std::atomic<bool> loader_running{false};
    int64_t pending_frame = -1;
    bool pending_force = false;
    int64_t pending_hint = -1;           // the frame to read ahead after pending_frame
    int64_t next_hint = -1;              // Set_Next_Frame_Hint's, for the next Load_Frame
    int held_slot = -1;
    bool slot_in_flight[Slot_Count] = {};  // being read, read ahead or filtered
    std::thread finisher;
    bool finisher_stop = false;
    bool finisher_has_load = false;
    Slot_Load finisher_load;
    std::condition_variable finisher_wake;  // a load was handed, or stop
    std::condition_variable finisher_took;  // the handed load was taken
    // On the loader thread: the chunks read ahead and the lines they printed.
    bool ahead_valid = false;
    Slot_Load ahead_load;
    TVX_Log::Held_Lines ahead_lines;
    bool ahead_names_damage = false;  // its lines name the frame's damage for the first time
    bool ahead_names_cause = false;   // or the take's cause
    std::atomic<int> last_load_result{0};
};
