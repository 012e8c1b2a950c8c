#include "Take_Converter_Worker.h"

#include "Batch_Run_Text.h"
#include "Export_Manager.h"
#include "Export_Outputs.h"
#include "Export_Range.h"
#include "Shell_Log.h"
#include "TVX_Log.h"
#include "TVX_Reader.h"
#include "Take_Reader_Setup.h"
#include "Timeline_Audio.h"
#include "zLogger.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>

std::atomic<Take_Converter_Worker*> Global_Worker{nullptr};

// A take opened for the frame loop (no reader when it did not open) and the lines its open
// printed, kept for the take's turn; no lines: not opened for the loop.
struct Opened_Take {
    Opened_Take() = default;
    Opened_Take(Opened_Take&&) = default;
    Opened_Take& operator=(Opened_Take&&) = default;
    ~Opened_Take() {
        if (lines)
            lines->Drop();  // lines not released are not written
    }
    std::unique_ptr<TVX_Reader> reader;
    std::unique_ptr<zLogger::Hold> lines;
};

void Reader_Frame_Loaded_Callback(int reader_id, int frame) {
    if (Take_Converter_Worker* worker = Global_Worker.load())
        worker->On_TVX_Frame_Loaded(reader_id, frame);
}

namespace {

// Whether none of the readers' clips contributes to a frame.
bool No_Clip_Active(const std::vector<bool>& active) {
    return std::none_of(active.begin(), active.end(), [](bool a) { return a; });
}

constexpr double No_Recording_Start = 2147483647.0;
// Largest fused texture a timeline may ask for (stack and scaled copy together).
constexpr std::uint64_t Max_Texture_Bytes = std::uint64_t(2) << 30;

bool Is_Plain_File_Name(const QString& name) {
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1String(".."));
}

// Asked before the audio mix replaces an existing file of the same name.
bool Confirm_Audio_Overwrite(const QString& path) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Possibly about to overwrite some files\n\n%1\n\nAre you sure?").arg(path),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    return box.exec() != QMessageBox::Cancel;
}

}  // namespace

Take_Converter_Worker::Take_Converter_Worker(QObject* parent) : QObject(parent) {
    // The process-wide pointer is taken when a run starts, not here: an earlier worker's
    // loader threads may still report through it.
    Exporter = new Export_Manager();
    Fusion_Thread = new QThread(this);
    Fusion_Thread->setObjectName(QStringLiteral("Frame fusion"));
    Fusion_Context = new QObject();
    Fusion_Context->moveToThread(Fusion_Thread);
    Fusion_Thread->start();
    // Queued, so that a frame reported done inside its own hand-over does not start the next
    // frame step from within the previous one.
    connect(Exporter, &Export_Manager::On_Frame_Export_Done, this, &Take_Converter_Worker::On_Frame_Export_Done,
            Qt::QueuedConnection);
}

Take_Converter_Worker::~Take_Converter_Worker() {
    Stop_Flag = true;
    Drop_Overlapped_Frames();
    // Readers first: a loader thread may be handing a frame to the export manager.
    Close_Readers();
    Wait_For_Reader_Release();
    Drop_Planned_Takes();
    Fusion_Thread->quit();
    Fusion_Thread->wait();
    delete Fusion_Context;
    Fusion_Context = nullptr;
    delete Exporter;
    Exporter = nullptr;
    Take_Converter_Worker* self = this;
    Global_Worker.compare_exchange_strong(self, nullptr);
}

int Take_Converter_Worker::Error_Count(int id) const {
    if (id == -1)
        return Run_Errors;
    return id >= 0 && id < Errors_Per_Timeline.size() ? Errors_Per_Timeline[id] : 0;
}

double Take_Converter_Worker::Now() const {
    return Timer.Get_Time(Perf_Timer::Seconds, false);
}

// ---- Run and timeline preparation ----------------------------------------------------

void Take_Converter_Worker::Start(const QVector<Timeline_Settings>& timelines, int total_frames,
                                  bool warn_for_overwriting) {
    Timeline_List = timelines;
    Frames_Done_Overall = 0;
    Run_Start_Time = Now();
    Errors_Per_Timeline.fill(0, Timeline_List.size());
    Run_Errors = 0;
    Global_Worker = this;  // before the run's first reader exists
    for (Timeline_Settings& timeline : Timeline_List)
        timeline.Output.Warn_For_File_Overwrite = warn_for_overwriting;
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        Frame_Outstanding = false;
    }
    Stop_Flag = false;
    Plan_Run();
    // Both bars show the frames the run will export before its first frame.
    for (int i = 0; i < Plans.size(); ++i)
        if (Plans[i].bounded)
            emit On_Frame_Count(i, static_cast<int>(Plans[i].range.frames));
    if (Capped_Frame_Count(Total_Frames) != total_frames)
        emit On_Frame_Count(-1, Capped_Frame_Count(Total_Frames));
    Process_Timeline(0);
}

// Every listed timeline is bounded to its clips now, so that the run's count is the frames
// it will export from its first frame on; a timeline that turns out not to be convertible
// when it runs only takes its frames off (the count never grows). The first timeline's takes
// are opened for its frame loop while they are scanned, so that they are not opened twice in
// a row.
void Take_Converter_Worker::Plan_Run() {
    Drop_Planned_Takes();
    Plans.clear();
    Total_Frames = 0;
    for (const Timeline_Settings& timeline : Timeline_List) {
        const bool first = Plans.isEmpty();
        Plans.append(Plan_Timeline(timeline, first ? &Planned_Takes : nullptr));
        if (first)
            Planned_Timeline = 0;
        Total_Frames += Plans.back().frames;
    }
}

void Take_Converter_Worker::Drop_Planned_Takes() {
    Planned_Takes.clear();  // their readers close, their lines are not written
    Planned_Timeline = -1;
}

Take_Converter_Worker::Timeline_Plan Take_Converter_Worker::Plan_Timeline(const Timeline_Settings& timeline,
                                                                          std::vector<Opened_Take>* keep) const {
    Timeline_Plan plan;
    if (!Timeline_Error(timeline).isEmpty())
        return plan;
    {
        // A take that does not open is named by its reader when its timeline runs.
        const TVX_Log::Quiet_Scope quiet;
        plan.starts = Scan_Take_Starts(timeline, keep);
    }
    plan.range = Bound_Export_Range(timeline, plan.starts.clips);
    plan.bounded = plan.range.refusal == Bounded_Range::None;
    if (plan.bounded && timeline.Output.Has_Frame_Outputs())
        plan.frames = plan.range.frames;
    return plan;
}

void Take_Converter_Worker::Stop() {
    Stop_Flag = true;
}

QString Take_Converter_Worker::Timeline_Error(const Timeline_Settings& timeline) const {
    if (!Exporter)
        return "Invalid exporter";
    if (!timeline.Valid)
        return "Invalid timeline file";
    if (timeline.Clips.size() < 1)
        return "No clips in timeline file";
    if (timeline.Export_End_Frame < timeline.Export_Start_Frame)
        return "Invalid export frame range";
    if (!(timeline.Output.Timeline_FPS > 0.0f) || !std::isfinite(timeline.Output.Timeline_FPS))
        return "Invalid timeline frame rate";
    // A file name, not a path: the outputs stay inside the chosen output folder.
    if (!Is_Plain_File_Name(timeline.Output.Output_Filename))
        return QString("Invalid output file name \"%1\": folders and \"..\" are not allowed")
            .arg(timeline.Output.Output_Filename);
    return QString();
}

// The fused texture the timeline's takes and "Fused Texture Scale:" ask for, when it is more
// than the fuser may allocate.
QString Take_Converter_Worker::Texture_Error(const Timeline_Settings& timeline) const {
    if (!Fusion_Requests_Of(timeline.Output).texture)
        return QString();
    const std::uint64_t bytes = Exporter->Fuser().Texture_Bytes(timeline.Output.Fused_Texture_Scale);
    if (bytes <= Max_Texture_Bytes)
        return QString();
    return QString("Fused texture too large: %1 MB at \"Fused Texture Scale:\" %2 (at most %3 MB)")
        .arg(bytes >> 20)
        .arg(double(timeline.Output.Fused_Texture_Scale))
        .arg(Max_Texture_Bytes >> 20);
}

// Values that are not numbers read as 0, as the timeline rules say; each is an error of the
// timeline, so that a typo in a pose or a frame number does not pass unnoticed.
void Take_Converter_Worker::Log_Value_Errors(const Timeline_Settings& timeline) {
    QStringList lines = timeline.Value_Warnings + timeline.Output.Value_Warnings;
    lines.removeDuplicates();
    for (const QString& line : lines)
        Shell_Log(3, "%s: %s\n", QFileInfo(timeline.Timeline_File).fileName().toUtf8().constData(),
                  line.toUtf8().constData());
    Timeline_Errors += lines.size();
}

// The export range is bounded to the frames some take clip contributes to (by the frame
// loop's rule, hold flags included): a typo never fills the disk. The frames left out would
// have written nothing, so each bound is a warning, not an error; the frames exported keep
// their numbers. Without any take that opens nothing is bounded (the timeline fails when its
// readers open). False when nothing of the range can be exported: no frame of it has a clip,
// it holds more frames than a run counts, or its frames' numbers would pass the largest int.
bool Take_Converter_Worker::Bound_Range_To_Clips(const Bounded_Range& range) {
    const int start = Current.Export_Start_Frame;
    const int end = Current.Export_End_Frame;
    if (range.refusal == Bounded_Range::Outside_Clips) {
        Shell_Log(3, "Export frames %d to %d are outside every clip\n", start, end);
        return false;
    }
    const int first = range.first, last = range.last;
    if (first > start) {
        Shell_Log(2, "Export Start Frame %d is before every clip has begun: the export starts at frame %d, the first "
                     "frame of the earliest clip\n",
                  start, first);
    }
    if (last < end) {
        Shell_Log(2, "Export End Frame %d is after every clip has ended: the export ends at frame %d, the last frame "
                     "of the longest clip\n",
                  end, last);
    }
    if (range.refusal == Bounded_Range::Too_Many_Frames) {
        Shell_Log(3, "Export frames %d to %d are %lld frames, more than one export can count\n", first, last,
                  static_cast<long long>(range.frames));
        return false;
    }
    // Frames are numbered from the asked start frame in their file names.
    if (range.refusal == Bounded_Range::Numbers_Past_Int) {
        Shell_Log(3, "Export frames %d to %d are numbered from Export Start Frame %d up to %lld, past the largest "
                     "frame number %d\n",
                  first, last, start, static_cast<long long>(range.highest_number), std::numeric_limits<int>::max());
        return false;
    }
    // The frames keep their numbers: the first exported one is numbered from the asked start.
    Asked_Start_Frame = start;
    First_Frame_Number = first - start;
    Current.Export_Start_Frame = Current.Output.Export_Start_Frame = first;
    Current.Export_End_Frame = Current.Output.Export_End_Frame = last;
    Current.Output.First_Frame_Number = First_Frame_Number;
    Frame_Span = static_cast<int>(range.frames);
    emit On_Frame_Count(Current_Timeline, Frame_Span);
    Drop_From_Run_Total(Frames_Counted - range.frames);
    return true;
}

// Frames of the current timeline that will not be exported leave the run's count.
void Take_Converter_Worker::Drop_From_Run_Total(std::int64_t frames) {
    if (frames <= 0)
        return;
    Total_Frames -= frames;
    Frames_Counted -= frames;
    emit On_Frame_Count(-1, Capped_Frame_Count(Total_Frames));
}

// A take whose frame list had to be rebuilt was damaged: the user learns which and how much
// of it is left.
void Take_Converter_Worker::Report_Recovered_Take(const TVX_Reader& reader, const Timeline_Clip& clip) {
    Shell_Log(3, "Take %s is damaged: %d frames recovered from its frame chunks\n",
              QFileInfo(clip.Clip_file_path).fileName().toUtf8().constData(), reader.Frame_Count());
    ++Timeline_Errors;
}

void Take_Converter_Worker::Process_Timeline(int index) {
    if (index != Planned_Timeline)
        Drop_Planned_Takes();
    if (index < 0 || index >= Timeline_List.size()) {
        Stop_Flag = true;
        emit On_Export_Done(-1, Now() - Run_Start_Time);
        return;
    }
    Drop_Overlapped_Frames();
    Current_Timeline = index;
    Timeline_Start_Time = Now();
    Current = Timeline_List[index];
    Timeline_Errors = 0;
    Frames_Done_Timeline = 0;
    if (Plans.size() != Timeline_List.size())
        Plan_Run();  // not started through Start
    const Timeline_Plan plan = Plans[index];  // a copy: a nested event loop may start a run
    Frames_Counted = plan.frames;
    Frames_Without_Clips.clear();
    Shell_Log(1, "\n");
    Shell_Log(1, "Processing timeline: %s\n", Current.Timeline_File.toUtf8().constData());
    Log_Value_Errors(Current);
    const QString error = Timeline_Error(Current);
    if (!error.isEmpty()) {
        Fail_Timeline(index, error);
        return;
    }
    // The outputs follow the timeline's export range, also when an overruling output
    // settings file names another.
    Current.Output.Export_Start_Frame = Current.Export_Start_Frame;
    Current.Output.Export_End_Frame = Current.Export_End_Frame;
    Frame_Span = 0;
    const Take_Starts& starts = plan.starts;
    if (!Bound_Range_To_Clips(plan.range)) {
        Fail_Timeline(index, "Invalid export frame range");
        return;
    }

    if (Current.Output.Exports_WAV())
        Export_Timeline_Audio(starts.audio_start);
    Close_Readers();

    if (!Current.Output.Has_Frame_Outputs()) {
        Drop_From_Run_Total(Frames_Counted);  // nothing of it goes frame by frame
        Finish_Timeline(index);
        return;
    }

    Open_Readers(Current);
    if (Readers.isEmpty()) {
        // Nothing would ever report a frame.
        Fail_Timeline(index, "No take of the timeline could be opened");
        return;
    }
    const QString texture_error = Texture_Error(Current);
    if (!texture_error.isEmpty()) {
        Fail_Timeline(index, texture_error);
        return;
    }
    Exporter->Set_Output_Settings(Current.Output);
    Frame_Records.assign(static_cast<std::size_t>(Readers.size()), TVX_Frame_Data());
    cml::matrix44f_c identity;
    identity.identity();
    Sensor_Transforms.assign(static_cast<std::size_t>(Readers.size()), identity);
    if (!Exporter->Start_Export()) {
        Fail_Timeline(index, "Error starting exporter");
        return;
    }
    Start_Frame_Loop(Current);
}

// The timeline cannot be converted: its row shows why, and the run goes on with the next.
void Take_Converter_Worker::Fail_Timeline(int index, const QString& message) {
    if (Exporter)
        Exporter->Finish_Export();
    Drop_From_Run_Total(Frames_Counted - Frames_Done_Timeline);
    Shell_Log(3, "%s\n", message.toUtf8().constData());
    ++Timeline_Errors;
    Record_Timeline_Errors(index);
    emit On_Error(index, message);
    Process_Timeline(index + 1);
}

// The timeline's frames are all exported: its files are closed and its failures counted.
void Take_Converter_Worker::Finish_Timeline(int index) {
    Exporter->Finish_Export();
    Log_Frames_Without_Clips();
    const Export_Manager::Failure_Report report = Exporter->Timeline_Failures();
    Timeline_Errors += report.count;
    // Frames whose colour or points block was damaged: each named by its reader.
    for (const TVX_Reader* reader : Readers)
        Timeline_Errors += reader->Damaged_Frame_Count();
    Record_Timeline_Errors(index);
    if (Timeline_Errors > 0) {
        Shell_Log(3, "Timeline finished with %d errors: %s\n", Timeline_Errors.load(),
                  Current.Timeline_File.toUtf8().constData());
        for (const QString& line : report.lines)
            Shell_Log(3, "%s\n", line.toUtf8().constData());
    }
    emit On_Export_Done(index, Now() - Timeline_Start_Time);
    Process_Timeline(index + 1);
}

void Take_Converter_Worker::Record_Timeline_Errors(int index) {
    if (index >= 0 && index < Errors_Per_Timeline.size())
        Errors_Per_Timeline[index] = Timeline_Errors;
    Run_Errors = std::accumulate(Errors_Per_Timeline.begin(), Errors_Per_Timeline.end(), 0);
}

// The audio start (the earliest first timestamp of every take clip, muted ones included; 0
// when none opens), and the clips that contribute frames: the take clips that get readers,
// timed from their earliest first timestamp as in the frame loop. Audio clips add sound to
// frames, never points, and so do not count.
namespace {

// Takes opened side by side: each open reads and filters a first frame into a frame slot of
// its own.
constexpr int Takes_Opened_At_Once = 4;

// Runs open(m) for every clip m that `wanted` picks, each on a thread of its own and up to
// Takes_Opened_At_Once clips ahead, and hands the results to take(m, result) in the clips'
// order, on the calling thread.
template <typename Wanted, typename Open, typename Take>
void Open_In_Clip_Order(int clips, Wanted wanted, Open open, Take take) {
    using Result = decltype(open(0));
    std::vector<std::future<Result>> opens(static_cast<std::size_t>(clips));
    int launched = 0;  // clips before this one have their open started (or are not wanted)
    for (int m = 0; m < clips; ++m) {
        if (!wanted(m))
            continue;
        for (; launched < std::min(m + Takes_Opened_At_Once, clips); ++launched)
            if (wanted(launched))
                opens[static_cast<std::size_t>(launched)] = std::async(std::launch::async, open, launched);
        take(m, opens[static_cast<std::size_t>(m)].get());
    }
}

// Take clips that get a reader for the frame loop (when their transforms are finite).
bool Gets_Reader(int m, const Timeline_Settings& timeline) {
    const Timeline_Clip& clip = timeline.Clips[m];
    return clip.Is_Take() && clip.Complete && Is_Track_Active(m, timeline);
}

double Earliest_Time(TVX_Reader& reader) {
    double minimum = 0.0, maximum = 0.0;
    reader.Get_Time_Range(minimum, maximum);
    return minimum;
}

// The first time of a take opened as the scan opens it; none when it does not open. Its reader
// lines are dropped.
std::optional<double> Scan_Take_Start(const Timeline_Clip& clip, const Output_Settings& output) {
    const TVX_Log::Quiet_Scope quiet;
    TVX_Reader reader;
    Configure_Take_Scan(reader, clip, output);
    int frame_count = 0;
    if (reader.Open_File(clip.Clip_file_path, frame_count, false) != 0)
        return std::nullopt;
    return Earliest_Time(reader);
}

Opened_Take Open_Take(const Timeline_Clip& clip, const Output_Settings& output, bool async) {
    Opened_Take take;
    take.lines = std::make_unique<zLogger::Hold>(Global_Logger);
    take.reader = std::make_unique<TVX_Reader>();
    Configure_Take_Reader(*take.reader, clip, output);
    int frame_count = 0;
    if (take.reader->Open_File(clip.Clip_file_path, frame_count, async) != 0)
        take.reader.reset();  // the reader has logged why
    take.lines->Stop();
    return take;
}

}  // namespace

// The starts are taken in the clips' order.
Take_Converter_Worker::Take_Starts Take_Converter_Worker::Scan_Take_Starts(const Timeline_Settings& timeline,
                                                                           std::vector<Opened_Take>* keep) const {
    struct Scanned {
        std::optional<double> start;
        Opened_Take take;
    };
    if (keep)
        keep->resize(static_cast<std::size_t>(timeline.Clips.size()));
    Take_Starts starts;
    bool found = false;
    double earliest_reader = No_Recording_Start;
    Open_In_Clip_Order(
        timeline.Clips.size(), [&](int m) { return timeline.Clips[m].Is_Take(); },
        [&](int m) {
            const Timeline_Clip& clip = timeline.Clips[m];
            Scanned scanned;
            if (!keep || !Gets_Reader(m, timeline) || !Clip_Transforms_Finite(clip, timeline.Output)) {
                scanned.start = Scan_Take_Start(clip, timeline.Output);
                return scanned;
            }
            scanned.take = Open_Take(clip, timeline.Output, Asynchronous_Loading);
            if (scanned.take.reader)
                scanned.start = Earliest_Time(*scanned.take.reader);
            return scanned;
        },
        [&](int m, Scanned scanned) {
            if (keep)
                (*keep)[static_cast<std::size_t>(m)] = std::move(scanned.take);
            if (!scanned.start)
                return;
            const Timeline_Clip& clip = timeline.Clips[m];
            const double minimum = *scanned.start;
            starts.audio_start = found ? std::min(starts.audio_start, minimum) : minimum;
            found = true;
            if (Gets_Reader(m, timeline) && Clip_Transforms_Finite(clip, timeline.Output)) {
                earliest_reader = std::min(earliest_reader, minimum);
                starts.clips.push_back({clip, 0.0});
            }
        });
    for (Placed_Clip& placed : starts.clips)
        placed.earliest = earliest_reader;
    return starts;
}

void Take_Converter_Worker::Export_Timeline_Audio(double audio_start) {
    if (!Exporter)
        return;
    Timeline_Errors += ::Export_Timeline_Audio(Current, audio_start, &Exporter->Fuser(), Confirm_Audio_Overwrite);
}

void Take_Converter_Worker::Close_Readers() {
    Wait_For_Fusion();
    {
        // No report may hand a frame on from here, and none may still be doing so.
        std::unique_lock<std::mutex> lock(Frame_Lock);
        Reports_Open = false;
        Hand_Over_Done.wait(lock, [this] { return !Handing_On; });
    }
    for (TVX_Reader* reader : Readers)
        reader->Close_File();  // no load is out and none reports any more
    Wait_For_Reader_Release();
    if (!Readers.isEmpty())
        Reader_Release = std::async(std::launch::async, [closed = Readers] {
            for (TVX_Reader* reader : closed)
                delete reader;
        });
    Readers.clear();
    Reader_Clips.clear();
    Reader_Takes.clear();
    Load_Window.reset();  // no load of the closed readers is out any more
    Loaded.clear();
    Active.clear();
    Load_Failed.clear();
    Requested_Frames.clear();
    Request_Times.clear();
}

void Take_Converter_Worker::Wait_For_Reader_Release() {
    if (Reader_Release.valid())
        Reader_Release.get();
}

// The takes are opened side by side (or were opened by Start's scan); each take's lines are
// written, and its reader joins the list, in the clips' order.
void Take_Converter_Worker::Open_Readers(const Timeline_Settings& timeline) {
    Earliest_Recording_Start = No_Recording_Start;
    QVector<int> color_widths, color_heights;
    const bool planned = Planned_Timeline == Current_Timeline;
    auto wanted = [&](int m) { return Gets_Reader(m, timeline); };
    auto open = [&](int m) {
        // A pose out of range would place the take's points nowhere: it is not opened.
        if (!Clip_Transforms_Finite(timeline.Clips[m], timeline.Output))
            return Opened_Take();
        const std::size_t k = static_cast<std::size_t>(m);
        if (planned && k < Planned_Takes.size() && Planned_Takes[k].lines)
            return std::move(Planned_Takes[k]);
        return Open_Take(timeline.Clips[m], timeline.Output, Asynchronous_Loading);
    };
    auto take = [&](int m, Opened_Take opened) {
        const Timeline_Clip& clip = timeline.Clips[m];
        const QString take = QFileInfo(clip.Clip_file_path).fileName();
        if (!opened.lines) {
            Shell_Log(3, "Take left out of the timeline: %s: its transform (with the global offset) is not finite\n",
                      take.toUtf8().constData());
            ++Timeline_Errors;
            return;
        }
        opened.lines->Release();
        if (!opened.reader) {
            Shell_Log(3, "Take left out of the timeline: %s\n", clip.Clip_file_path.toUtf8().constData());
            ++Timeline_Errors;
            return;
        }
        TVX_Reader* reader = opened.reader.release();
        if (reader->Frame_List_Recovered())
            Report_Recovered_Take(*reader, clip);
        int color_width = 0, color_height = 0, points_width = 0, points_height = 0;
        reader->Get_Frame_Sizes(color_width, color_height, points_width, points_height);
        color_widths.append(color_width);
        color_heights.append(color_height);
        double first = 0.0, last = 0.0;
        reader->Get_Time_Range(first, last);
        Earliest_Recording_Start = std::min(Earliest_Recording_Start, first);
        if (Asynchronous_Loading) {
            reader->reader_id = Readers.size();
            reader->callback = Reader_Frame_Loaded_Callback;
        }
        Readers.append(reader);
        Reader_Clips.append(m);
        Reader_Takes.append(take);
    };
    Open_In_Clip_Order(timeline.Clips.size(), wanted, open, take);
    Drop_Planned_Takes();
    // Before the first request: every report of these readers finds it.
    Load_Window = std::make_unique<Load_Ahead_Window>(Readers.size());
    const std::size_t count = static_cast<std::size_t>(Readers.size());
    Loaded.assign(count, false);
    Active.assign(count, false);
    Load_Failed.assign(count, false);
    Requested_Frames.assign(count, -1);
    Request_Times.assign(count, 0.0);
    if (Exporter)
        Exporter->Fuser().Set_Texture_Size(color_widths, color_heights);
}

void Take_Converter_Worker::Start_Frame_Loop(const Timeline_Settings& timeline) {
    Frames_Done_Timeline = 0;
    Frame_Duration = 1.0 / double(timeline.Output.Timeline_FPS);
    Timeline_Start_Time = Now();
    Next_Open_Index = Next_Fusion_Index = 0;
    Process_Next_Frame();
}

// ---- Frame loop ------------------------------------------------------------------------

void Take_Converter_Worker::Process_Next_Frame() {
    if (Stop_Flag) {
        Drop_Overlapped_Frames();
        Exporter->Finish_Export();
        Log_Frames_Without_Clips();
        emit On_User_Stopped(Current_Timeline);
        return;
    }
    Emit_Progress();

    Step_Index = Frames_Done_Timeline;
    if (!Overlapping()) {
        Request_Frame(Step_Index);
        return;
    }
    // The frame was usually loaded and fused while the previous one was being written.
    Fill_Load_Window();
    Start_Fusion();
    Hand_Over_Fused_Frame();
}

// Frames done of the timeline and of the run, with the time each has left.
void Take_Converter_Worker::Emit_Progress() {
    const double now = Now();
    emit On_Progress(Current_Timeline, Frames_Done_Timeline,
                     Estimate_Time_Left(now - Timeline_Start_Time, Frames_Done_Timeline, Frame_Span));
    emit On_Progress(-1, Frames_Done_Overall,
                     Estimate_Time_Left(now - Run_Start_Time, Frames_Done_Overall, Capped_Frame_Count(Total_Frames)));
}

// Timeline time of export frame index. From the asked start frame, not by repeated
// addition, so that rounding never adds or drops the last frame and a bound leaves every
// frame at the time it has in the asked range.
double Take_Converter_Worker::Frame_Time(int index) const {
    return Export_Frame_Time(Asked_Start_Frame, std::int64_t(First_Frame_Number) + index, Frame_Duration);
}

// Whether no reader's clip contributes to the frame being loaded (under Frame_Lock or on the
// thread that decided it).
bool Take_Converter_Worker::No_Clip_In_Frame() const {
    return No_Clip_Active(Active);
}

void Take_Converter_Worker::Note_Frame_Without_Clips(int number) {
    const int frame = Asked_Start_Frame + number;
    if (!Frames_Without_Clips.empty() && Frames_Without_Clips.back().second + 1 == frame)
        Frames_Without_Clips.back().second = frame;
    else
        Frames_Without_Clips.emplace_back(frame, frame);
}

// One line per timeline: the frames that wrote nothing because no clip contributes to them,
// by their timeline frames and, where those differ, the numbers their files would have had.
void Take_Converter_Worker::Log_Frames_Without_Clips() {
    if (Frames_Without_Clips.empty())
        return;
    const auto runs = [this](int offset) {
        QStringList list;
        for (const auto& [first, last] : Frames_Without_Clips)
            list << (first == last ? QString::number(first - offset)
                                   : QStringLiteral("%1-%2").arg(first - offset).arg(last - offset));
        return list.join(QStringLiteral(", "));
    };
    QString line = QStringLiteral("No clip contributes to timeline frames %1").arg(runs(0));
    if (Asked_Start_Frame != 0)
        line += QStringLiteral(" (output frames %1)").arg(runs(Asked_Start_Frame));
    Shell_Log(1, "%s: nothing was written for them\n", line.toUtf8().constData());
    Frames_Without_Clips.clear();
}

// Asks every reader for its frame at the time of export frame index; a frame to which no
// clip contributes loads nothing.
void Take_Converter_Worker::Request_Frame(int index) {
    Decide_Reader_Activity(index);
    const bool no_clip = No_Clip_In_Frame();
    if (no_clip)
        Note_Frame_Without_Clips(Frame_Number(index));
    for (int j = 0; j < Readers.size(); ++j) {
        if (no_clip) {
            Record_Report(j);
            continue;
        }
        TVX_Reader* reader = Readers[j];
        const int frame = reader->Find_Frame_At_Time(Request_Times[static_cast<std::size_t>(j)]);
        Requested_Frames[static_cast<std::size_t>(j)] = frame;
        if (frame == -1) {
            Record_Report(j);  // nothing to load
            continue;
        }
        int slot = -1;
        const int result = reader->Load_Frame(static_cast<unsigned>(frame), true, slot, false);
        if (Asynchronous_Loading)
            continue;  // the loader thread reports
        if (result != 0 && result != 5)
            Report_Load_Failure(j, result);  // records the report without the frame
        else
            Record_Report(j);
    }
}

// Clip-local time of timeline time `time` for reader, and whether its clip covers it.
void Take_Converter_Worker::Reader_Time(int reader, double time, bool& active, double& request_time) const {
    const Timeline_Clip& clip = Current.Clips[Reader_Clips[reader]];
    const double u = Clip_Time(clip, time, Earliest_Recording_Start);
    active = Clip_Contributes(clip, u);
    request_time = u;
}

void Take_Converter_Worker::Decide_Reader_Activity(int index) {
    const double time = Frame_Time(index);
    std::lock_guard<std::mutex> lock(Frame_Lock);
    std::fill(Loaded.begin(), Loaded.end(), false);
    std::fill(Load_Failed.begin(), Load_Failed.end(), false);
    for (int j = 0; j < Readers.size(); ++j) {
        bool active = false;
        Reader_Time(j, time, active, Request_Times[static_cast<std::size_t>(j)]);
        Active[static_cast<std::size_t>(j)] = active;
    }
    Loading_Index = index;
    Reports_Open = true;
}

void Take_Converter_Worker::On_TVX_Frame_Loaded(int reader_id, int frame) {
    if (Overlapping()) {
        Report_Ahead(reader_id, frame);
        return;
    }
    // A loader thread reports a failed load with frame -1 and the reader's error code.
    if (frame < 0 && reader_id >= 0 && reader_id < Readers.size()) {
        const int code = Readers[reader_id]->Last_Load_Result();
        if (code != 0) {
            Report_Load_Failure(reader_id, code);
            return;
        }
    }
    Record_Report(reader_id);
}

void Take_Converter_Worker::Record_Report(int reader_id) {
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (!Reports_Open || reader_id < 0 || reader_id >= static_cast<int>(Loaded.size()))
            return;
        Loaded[static_cast<std::size_t>(reader_id)] = true;
        if (std::find(Loaded.begin(), Loaded.end(), false) != Loaded.end())
            return;
        // This report completes the frame: it alone hands it on.
        Reports_Open = false;
        Handing_On = true;
        Frame_Outstanding = true;
        index = Loading_Index;
    }
    Hand_Frame_On(index);
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        Handing_On = false;
    }
    Hand_Over_Done.notify_all();
}

void Take_Converter_Worker::Hand_Frame_On(int index) {
    for (int j = 0; j < Readers.size(); ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        TVX_Frame_Data& record = Frame_Records[k];
        if (!Active[k] || Load_Failed[k]) {
            record.active = false;
            continue;
        }
        TVX_Reader* reader = Readers[j];
        record = reader->Get_Newest_Frame();
        record.active = true;
        // Column-major with the translation in the fourth column, as the exporters take it.
        Sensor_Transforms[k] = reader->Get_Newest_Transform();
        reader->Mark_Frame_Used(record.slot_index);
    }
    const int number = Frame_Number(index);
    try {
        if (No_Clip_In_Frame())
            Exporter->Pass_Frame_Without_Clips(number);
        else
            Exporter->Pass_Frame(number, Frame_Records, Sensor_Transforms);
    } catch (const std::bad_alloc&) {
        Report_Fusion_Failure(number, "not enough memory");
    } catch (const std::exception& e) {
        Report_Fusion_Failure(number, QString::fromUtf8(e.what()));
    }
}

// A frame that cannot be loaded leaves its take out of that frame; the timeline goes on.
void Take_Converter_Worker::Report_Load_Failure(int reader_id, int code) {
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (!Reports_Open || reader_id < 0 || reader_id >= static_cast<int>(Load_Failed.size()))
            return;
        Load_Failed[static_cast<std::size_t>(reader_id)] = true;
    }
    Log_Load_Failure(reader_id, Requested_Frames[static_cast<std::size_t>(reader_id)], code);
    Record_Report(reader_id);
}

void Take_Converter_Worker::Log_Load_Failure(int reader_id, int take_frame, int code) {
    // On a loader thread: the readers' own list, which only changes while no reader loads.
    Shell_Log(3, "Error loading frame %d of %s (code %d); the take is left out of that frame\n", take_frame,
              Reader_Takes.at(reader_id).toUtf8().constData(), code);
    ++Timeline_Errors;
}

// Fusion threw (a size too large to allocate): the timeline ends with the reason.
void Take_Converter_Worker::Report_Fusion_Failure(int frame, const QString& reason) {
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        Frame_Outstanding = false;
    }
    const int index = Current_Timeline;
    const QString message = QString("Frame %1 could not be fused: %2").arg(frame).arg(reason);
    if (QThread::currentThread() == thread())
        Fail_Timeline(index, message);
    else
        QMetaObject::invokeMethod(this, [this, index, message] { Fail_Timeline(index, message); },
                                  Qt::QueuedConnection);
}

void Take_Converter_Worker::On_Frame_Export_Done(int /*frame*/) {
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (!Frame_Outstanding)
            return;
        Frame_Outstanding = false;
    }
    ++Frames_Done_Overall;
    ++Frames_Done_Timeline;
    if (Frames_Done_Timeline >= Frame_Span) {
        Emit_Progress();  // every frame done: both bars full
        Finish_Timeline(Current_Timeline);
        return;
    }
    Process_Next_Frame();
}

// ---- Overlapped frames -----------------------------------------------------------------
// A frame goes load -> fusion -> hand-over -> written. Up to Frames_Ahead frames load ahead
// of fusion, each reader going on with its next frame as soon as it reported the one
// before; a frame's fusion starts once the frame before was handed over (or, when an output
// reads the fuser's texture while writing, once it was written), and its hand-over once the
// frame before was reported done, so the order of everything an output sees stays that of
// one frame after the other.

void Take_Converter_Worker::Fill_Load_Window() {
    while (!Stop_Flag && Next_Open_Index < Frame_Span && Next_Open_Index - Next_Fusion_Index < Frames_Ahead)
        Open_Frame_Set(Next_Open_Index++);
}

void Take_Converter_Worker::Open_Frame_Set(int index) {
    Load_Ahead_Window::Frame_Set set;
    set.index = index;
    set.generation = Generation;
    const double time = Frame_Time(index);
    const std::size_t count = static_cast<std::size_t>(Readers.size());
    set.take_frames.resize(count);
    set.active.resize(count);
    set.records.resize(count);
    set.transforms.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        bool active = false;
        double u = 0.0;
        Reader_Time(int(j), time, active, u);
        set.active[j] = active;
        set.take_frames[j] = Readers[int(j)]->Find_Frame_At_Time(u);
        // A reader without timestamps loads nothing; its newest frame goes on as it is.
        if (set.take_frames[j] == -1 && active)
            Take_Newest_Record(*Readers[int(j)], set.records[j], set.transforms[j]);
    }
    // No clip contributes: nothing is loaded for the frame.
    if (No_Clip_Active(set.active))
        std::fill(set.take_frames.begin(), set.take_frames.end(), -1);
    Carry_Out(Load_Window->Open(std::move(set)));
}

void Take_Converter_Worker::Take_Newest_Record(TVX_Reader& reader, TVX_Frame_Data& record,
                                               cml::matrix44f_c& transform) {
    record = reader.Get_Newest_Frame();
    record.active = true;
    // Column-major with the translation in the fourth column, as the exporters take it.
    transform = reader.Get_Newest_Transform();
    reader.Mark_Frame_Used(record.slot_index);
}

// On the loader thread of the reader that reports: its record is taken, and it goes on with
// its next frame.
void Take_Converter_Worker::Report_Ahead(int reader_id, int frame) {
    const Load_Ahead_Window::Claim claim = Load_Window->Begin_Report(reader_id);
    if (!claim.valid)
        return;
    TVX_Reader* reader = Readers[reader_id];
    const int code = frame < 0 ? reader->Last_Load_Result() : 0;
    TVX_Frame_Data record;
    cml::matrix44f_c transform;
    transform.identity();
    if (claim.dropped) {
        // The frame is gone; the report only frees the reader for its next load.
    } else if (code != 0) {
        Log_Load_Failure(reader_id, claim.take_frame, code);
    } else if (claim.wants_record) {
        Take_Newest_Record(*reader, record, transform);
    }
    Carry_Out(Load_Window->Finish_Report(reader_id, claim, code != 0, std::move(record), transform));
}

// Asks for the loads a window step allows (each from one reader, which loads on its own
// thread and reads the frame after it ahead) and sends the gathered frames to the worker's
// thread.
void Take_Converter_Worker::Carry_Out(Load_Ahead_Window::Step step) {
    for (const Load_Ahead_Window::Request& request : step.requests) {
        int slot = -1;
        TVX_Reader* reader = Readers[request.reader];
        reader->Set_Next_Frame_Hint(request.next_take_frame);
        reader->Load_Frame(static_cast<unsigned>(request.take_frame), true, slot, false);
    }
    for (Load_Ahead_Window::Frame_Set& set : step.gathered)
        QMetaObject::invokeMethod(
            this, [this, set = std::move(set)]() mutable { On_Frame_Set_Gathered(std::move(set)); },
            Qt::QueuedConnection);
}

void Take_Converter_Worker::On_Frame_Set_Gathered(Load_Ahead_Window::Frame_Set set) {
    if (set.generation != Generation)
        return;
    const int index = set.index;
    Gathered.emplace(index, std::move(set));
    Start_Fusion();
}

// The frame's records as the frame after frame hand-over leaves them: a reader that is not
// active, or whose load failed, keeps its previous record with the active flag cleared.
void Take_Converter_Worker::Apply_Frame_Set(Load_Ahead_Window::Frame_Set& set) {
    for (std::size_t j = 0; j < Frame_Records.size() && j < set.records.size(); ++j) {
        if (!set.active[j] || set.failed[j]) {
            Frame_Records[j].active = false;
            continue;
        }
        Frame_Records[j] = std::move(set.records[j]);
        Sensor_Transforms[j] = set.transforms[j];
    }
}

void Take_Converter_Worker::Start_Fusion() {
    if (Fusing || Fused)
        return;
    const auto next = Gathered.find(Next_Fusion_Index);
    if (next == Gathered.end())
        return;
    if (No_Clip_Active(next->second.active)) {
        // No clip contributes: nothing to fuse, the frame only goes on in order.
        auto without_clips = std::make_shared<Export_Manager::Fused_Frame>();
        without_clips->frame = Frame_Number(next->first);
        without_clips->no_clip = true;
        Gathered.erase(next);
        ++Next_Fusion_Index;
        Fill_Load_Window();
        Fused = std::move(without_clips);
        Hand_Over_Fused_Frame();
        return;
    }
    if (Exporter->Outputs_Read_Fuser_Texture()) {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (Frame_Outstanding)
            return;
    }
    auto job = std::make_shared<Fusion_Job>();
    job->index = next->first;
    job->number = Frame_Number(job->index);
    Apply_Frame_Set(next->second);
    Gathered.erase(next);
    job->frames = Frame_Records;
    job->transforms = Sensor_Transforms;
    ++Next_Fusion_Index;
    // The window has room for the next frame while this one is fused.
    Fill_Load_Window();
    Fusing = true;
    {
        std::lock_guard<std::mutex> lock(Fusion_Lock);
        Fusion_Running = true;
    }
    const int generation = Generation;
    QMetaObject::invokeMethod(
        Fusion_Context,
        [this, generation, job] {
            auto fused = std::make_shared<Export_Manager::Fused_Frame>();
            QString error;
            try {
                Exporter->Fuse_Frame(*fused, job->number, std::move(job->frames), std::move(job->transforms));
            } catch (const std::bad_alloc&) {
                error = "not enough memory";
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            if (!error.isEmpty())
                fused->frame = job->number;
            QMetaObject::invokeMethod(
                this, [this, generation, fused, error] { On_Frame_Fused(generation, fused, error); },
                Qt::QueuedConnection);
            {
                std::lock_guard<std::mutex> lock(Fusion_Lock);
                Fusion_Running = false;
            }
            Fusion_Idle.notify_all();
        },
        Qt::QueuedConnection);
}

void Take_Converter_Worker::On_Frame_Fused(int generation, std::shared_ptr<Export_Manager::Fused_Frame> fused,
                                           QString error) {
    if (generation != Generation)
        return;
    Fusing = false;
    if (!error.isEmpty()) {
        Report_Fusion_Failure(fused->frame, error);
        return;
    }
    Fused = std::move(fused);
    Hand_Over_Fused_Frame();
}

// The fused frame goes to the outputs once its step has run and the previous frame is done.
void Take_Converter_Worker::Hand_Over_Fused_Frame() {
    if (!Fused || Step_Index < 0 || Fused->frame != Frame_Number(Step_Index))
        return;
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (Frame_Outstanding)
            return;
        Frame_Outstanding = true;
    }
    const std::shared_ptr<Export_Manager::Fused_Frame> fused = std::move(Fused);
    if (fused->no_clip)
        Note_Frame_Without_Clips(fused->frame);
    try {
        Exporter->Hand_Over_Frame(*fused);
    } catch (const std::bad_alloc&) {
        Report_Fusion_Failure(fused->frame, "not enough memory");
        return;
    } catch (const std::exception& e) {
        Report_Fusion_Failure(fused->frame, QString::fromUtf8(e.what()));
        return;
    }
    Start_Fusion();
}

// Forgets the frames under way (a stop, a new timeline): what they still report is dropped.
void Take_Converter_Worker::Drop_Overlapped_Frames() {
    Wait_For_Fusion();
    ++Generation;
    Fusing = false;
    Gathered.clear();
    Fused.reset();
    if (Load_Window)
        Load_Window->Drop_Frames();
    Next_Open_Index = Next_Fusion_Index = 0;
    Step_Index = -1;
}

void Take_Converter_Worker::Wait_For_Fusion() {
    std::unique_lock<std::mutex> lock(Fusion_Lock);
    Fusion_Idle.wait(lock, [this] { return !Fusion_Running; });
}
