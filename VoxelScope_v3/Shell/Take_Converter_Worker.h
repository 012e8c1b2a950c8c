#pragma once
// The batch worker: runs the timelines the window hands over, one after another, frame by
// frame, and reports progress, errors, a user stop and completion by signals. A first int
// of -1 addresses the whole run rather than one timeline.
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <cml/cml.h>

#include "Export_Manager.h"
#include "Export_Range.h"
#include "Load_Ahead_Window.h"
#include "Perf_Timer.h"
#include "TVX_Frame_Data.h"
#include "Timeline_Settings.h"

class QThread;
class TVX_Reader;
struct Opened_Take;

class Take_Converter_Worker : public QObject {
    Q_OBJECT
public:
    explicit Take_Converter_Worker(QObject* parent = nullptr);
    ~Take_Converter_Worker() override;

    // Begins a run over the parsed timelines; total_frames is the sum of their export
    // frame counts (Export_Frame_Count) as the window shows it. Before the first frame the
    // worker bounds every timeline to its clips and reports each timeline's count and the
    // run's with On_Frame_Count; later the run's count only falls.
    void Start(const QVector<Timeline_Settings>& timelines, int total_frames, bool warn_for_overwriting);
    // Sets the stop flag; the run stops at its next frame step.
    void Stop();
    // True from construction until a run starts, and again once it stopped or finished.
    bool Is_Stopped() const { return Stop_Flag; }
    const QVector<Timeline_Settings>& Timelines() const { return Timeline_List; }

    // Prepares timeline index, or ends the run when index is past the last timeline.
    void Process_Timeline(int index);
    // One frame step: progress, the stop test, and the load requests of the frame.
    void Process_Next_Frame();
    // Mixes the current timeline's audio clips into its WAV file.
    void Export_Timeline_Audio(double audio_start);

    // Loader threads per reader (the default), or loading on the worker's thread. Changed
    // only between runs; the readers of the next timeline use it.
    void Set_Asynchronous_Loading(bool on) { Asynchronous_Loading = on; }
    bool Is_Asynchronous_Loading() const { return Asynchronous_Loading; }

    // With loader threads: up to Frames_Ahead frames are loaded ahead, each reader going on
    // with its next frame as soon as it has reported one, and the next frame is fused on the
    // worker's fusion thread while the exporters still write the current one (the default);
    // off, every frame is loaded, fused and written before the next is asked for. The
    // outputs are the same either way. Changed only between runs.
    void Set_Overlapped_Frames(bool on) { Overlapped_Frames = on; }
    bool Is_Overlapped_Frames() const { return Overlapped_Frames; }

    Export_Manager* Get_Export_Manager() const { return Exporter; }
    int Reader_Count() const { return Readers.size(); }

    // Failures of the run's timeline id (-1: the whole run): takes left out or recovered from
    // damage, values that are not numbers, frames that could not be loaded, outputs that
    // failed, and a timeline that could not be converted. Frames to which no clip contributes
    // (in a gap or cut off by the range's bound) are none.
    int Error_Count(int id) const;

signals:
    void On_User_Stopped(int id);
    void On_Error(int id, QString message);
    void On_Progress(int id, int value, double seconds_left);
    void On_Export_Done(int id, double seconds);
    // The frames that will be exported: of timeline id, its range bounded to its clips, or of
    // the whole run (-1), when a run starts and whenever a timeline exports fewer than counted.
    void On_Frame_Count(int id, int frames);

public slots:
    // A reader's report; frame -1 with a failed load ends the timeline with an error.
    void On_TVX_Frame_Loaded(int reader_id, int frame);
    void On_Frame_Export_Done(int frame);

private:
    double Now() const;
    QString Timeline_Error(const Timeline_Settings& timeline) const;
    QString Texture_Error(const Timeline_Settings& timeline) const;
    void Log_Value_Errors(const Timeline_Settings& timeline);
    // Clips that can contribute frames, placed on the time base of the frame loop.
    struct Take_Starts {
        double audio_start = 0.0;
        std::vector<Placed_Clip> clips;
    };
    // With `keep`, the takes that will get readers are opened as the frame loop opens them
    // and kept there by clip (lines held), for Open_Readers.
    Take_Starts Scan_Take_Starts(const Timeline_Settings& timeline, std::vector<Opened_Take>* keep) const;
    // What Start settles for each listed timeline before the first frame: its takes' starts,
    // its range bounded to its clips and the frames it adds to the run's count (none when it
    // cannot be converted or has no frame outputs).
    struct Timeline_Plan {
        Take_Starts starts;
        bool bounded = false;  // the range was bounded and can be exported
        Bounded_Range range;
        std::int64_t frames = 0;
    };
    Timeline_Plan Plan_Timeline(const Timeline_Settings& timeline, std::vector<Opened_Take>* keep) const;
    void Plan_Run();
    bool Bound_Range_To_Clips(const Bounded_Range& range);
    void Drop_From_Run_Total(std::int64_t frames);
    void Emit_Progress();
    int Frame_Number(int index) const { return First_Frame_Number + index; }
    double Frame_Time(int index) const;
    bool No_Clip_In_Frame() const;
    void Note_Frame_Without_Clips(int number);
    void Log_Frames_Without_Clips();
    void Report_Recovered_Take(const TVX_Reader& reader, const Timeline_Clip& clip);
    void Fail_Timeline(int index, const QString& message);
    void Finish_Timeline(int index);
    void Record_Timeline_Errors(int index);
    void Close_Readers();
    void Wait_For_Reader_Release();
    void Open_Readers(const Timeline_Settings& timeline);
    void Drop_Planned_Takes();
    void Start_Frame_Loop(const Timeline_Settings& timeline);
    void Decide_Reader_Activity(int index);
    void Record_Report(int reader_id);
    void Hand_Frame_On(int index);
    void Report_Load_Failure(int reader_id, int code);
    void Report_Fusion_Failure(int frame, const QString& reason);

    void Request_Frame(int index);
    void Reader_Time(int reader, double time, bool& active, double& request_time) const;
    void Log_Load_Failure(int reader_id, int take_frame, int code);

    // Overlapped frames (all on the worker's thread but the loads and the fusion).
    bool Overlapping() const { return Overlapped_Frames && Asynchronous_Loading; }
    void Fill_Load_Window();
    void Open_Frame_Set(int index);
    void Report_Ahead(int reader_id, int frame);  // on the reader's loader thread
    static void Take_Newest_Record(TVX_Reader& reader, TVX_Frame_Data& record, cml::matrix44f_c& transform);
    void Carry_Out(Load_Ahead_Window::Step step);
    void On_Frame_Set_Gathered(Load_Ahead_Window::Frame_Set set);
    void Apply_Frame_Set(Load_Ahead_Window::Frame_Set& set);
    void Start_Fusion();
    void On_Frame_Fused(int generation, std::shared_ptr<Export_Manager::Fused_Frame> fused, QString error);
    void Hand_Over_Fused_Frame();
    void Drop_Overlapped_Frames();
    void Wait_For_Fusion();

    Perf_Timer Timer;
    Export_Manager* Exporter = nullptr;
    bool Stop_Flag = true;
    bool Asynchronous_Loading = true;
    QVector<Timeline_Settings> Timeline_List;
    QVector<Timeline_Plan> Plans;  // one per listed timeline, made by Start
    // The first timeline's takes, opened by Start's scan for its frame loop (by clip; those
    // without lines were only scanned), until that timeline opens its readers.
    std::vector<Opened_Take> Planned_Takes;
    int Planned_Timeline = -1;
    std::int64_t Total_Frames = 0;
    int Frames_Done_Overall = 0;
    double Run_Start_Time = 0.0;

    QVector<TVX_Reader*> Readers;
    // Closed readers are deleted (their frame memory given back) on a thread of their own.
    std::future<void> Reader_Release;
    QVector<int> Reader_Clips;  // index in the timeline's clip list, per reader
    QStringList Reader_Takes;   // file name of each reader's take, for loader threads
    std::vector<bool> Loaded;   // guarded by Frame_Lock
    std::vector<bool> Active;   // written under Frame_Lock before the first request of a frame
    std::vector<bool> Load_Failed;  // guarded by Frame_Lock: the reader's frame could not be loaded
    std::vector<double> Request_Times;  // clip-local time of the frame, per reader
    std::vector<int> Requested_Frames;  // frame index asked of each reader
    std::vector<TVX_Frame_Data> Frame_Records;
    std::vector<cml::matrix44f_c> Sensor_Transforms;

    Timeline_Settings Current;  // the timeline being exported, as the run adjusted it
    int Current_Timeline = 0;
    int Frames_Done_Timeline = 0;
    int Frame_Span = 0;  // frames of the export range
    // Frames keep the numbers they have in the range the user asked for: an export frame's
    // number counts from the asked start frame, also when the range was bounded to its clips.
    int Asked_Start_Frame = 0;
    int First_Frame_Number = 0;  // number of the first exported frame
    std::int64_t Frames_Counted = 0;  // frames of the current timeline in the run's count
    // Runs of timeline frames to which no clip contributes (first, last): nothing is written
    // for them. Worker's thread only.
    std::vector<std::pair<int, int>> Frames_Without_Clips;
    double Frame_Duration = 0.0;
    double Earliest_Recording_Start = 0.0;
    double Timeline_Start_Time = 0.0;

    // Frame hand-over: exactly one report completes a frame and hands it on.
    std::mutex Frame_Lock;
    std::condition_variable Hand_Over_Done;
    bool Reports_Open = false;  // reports of the current frame are being gathered
    bool Handing_On = false;    // a thread is inside Hand_Frame_On
    bool Frame_Outstanding = false;  // a frame went to the export manager and was not reported done

    // Frame after frame: the loads of frame Loading_Index (guarded by Frame_Lock) are out.
    int Loading_Index = -1;

    // Overlapped frames. Up to Frames_Ahead frames are loading or loaded ahead of fusion, a
    // gathered frame waits for the fusion thread, a fused one for the previous frame's
    // report. Results of an earlier Generation (a stop, a new timeline) are dropped. Frame
    // sets held at once: those ahead, one fusing, one fused and one being written, eight in
    // the readers' ten frame slots. Five ahead let a reader that is quicker for a few frames
    // bank them instead of waiting for the slowest one.
    static constexpr int Frames_Ahead = 5;
    bool Overlapped_Frames = true;
    std::unique_ptr<Load_Ahead_Window> Load_Window;  // lives as long as the readers
    int Next_Open_Index = 0;    // next frame of the range to open in the load window
    int Next_Fusion_Index = 0;  // next frame to fuse
    int Step_Index = -1;  // frame whose step (progress, stop test) has run
    int Generation = 0;
    std::map<int, Load_Ahead_Window::Frame_Set> Gathered;  // by frame, waiting for fusion
    struct Fusion_Job {
        int index = -1;
        int number = -1;
        std::vector<TVX_Frame_Data> frames;
        std::vector<cml::matrix44f_c> transforms;
    };
    std::shared_ptr<Export_Manager::Fused_Frame> Fused;
    bool Fusing = false;  // a fusion job is out (worker's thread)
    std::mutex Fusion_Lock;
    std::condition_variable Fusion_Idle;
    bool Fusion_Running = false;  // guarded by Fusion_Lock: the job has not ended yet
    QThread* Fusion_Thread = nullptr;
    QObject* Fusion_Context = nullptr;  // lives on Fusion_Thread

    std::atomic<int> Timeline_Errors{0};  // of the current timeline; loader threads add to it
    QVector<int> Errors_Per_Timeline;
    int Run_Errors = 0;
};

// The one worker of the process: set when a run starts (before any reader of it exists),
// cleared by the worker's destructor once its readers are gone.
extern std::atomic<Take_Converter_Worker*> Global_Worker;

// Report callback handed to every take reader: forwards to Global_Worker's
// On_TVX_Frame_Loaded on the calling thread.
void Reader_Frame_Loaded_Callback(int reader_id, int frame);
