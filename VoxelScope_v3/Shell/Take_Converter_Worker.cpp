#include "Take_Converter_Worker.h"

#include "Batch_Run_Text.h"
#include "Export_Manager.h"
#include "Export_Outputs.h"
#include "Export_Range.h"
#include "Shell_Log.h"
#include "TVX_Reader.h"
#include "Take_Reader_Setup.h"
#include "Timeline_Audio.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <cmath>

Take_Converter_Worker* Global_Worker = nullptr;

void Reader_Frame_Loaded_Callback(int reader_id, int frame) {
    if (Global_Worker)
        Global_Worker->On_TVX_Frame_Loaded(reader_id, frame);
}

namespace {

constexpr double No_Recording_Start = 2147483647.0;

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
    Global_Worker = this;
    Exporter = new Export_Manager();
    // Queued, so that a frame reported done inside its own hand-over does not start the next
    // frame step from within the previous one.
    connect(Exporter, &Export_Manager::On_Frame_Export_Done, this, &Take_Converter_Worker::On_Frame_Export_Done,
            Qt::QueuedConnection);
}

Take_Converter_Worker::~Take_Converter_Worker() {
    Stop_Flag = true;
    // Readers first: a loader thread may be handing a frame to the export manager.
    Close_Readers();
    delete Exporter;
    Exporter = nullptr;
    if (Global_Worker == this)
        Global_Worker = nullptr;
}

double Take_Converter_Worker::Now() const {
    return Timer.Get_Time(Perf_Timer::Seconds, false);
}

// ---- Run and timeline preparation ----------------------------------------------------

void Take_Converter_Worker::Start(const QVector<Timeline_Settings>& timelines, int total_frames,
                                  bool warn_for_overwriting) {
    Timeline_List = timelines;
    Total_Frames = total_frames;
    Frames_Done_Overall = 0;
    Run_Start_Time = Now();
    for (Timeline_Settings& timeline : Timeline_List)
        timeline.Output.Warn_For_File_Overwrite = warn_for_overwriting;
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        Frame_Outstanding = false;
    }
    Stop_Flag = false;
    Process_Timeline(0);
}

void Take_Converter_Worker::Stop() {
    Stop_Flag = true;
}

bool Take_Converter_Worker::Check_Timeline(int index, const Timeline_Settings& timeline) {
    QString error;
    if (!Exporter)
        error = "Invalid exporter";
    else if (!timeline.Valid)
        error = "Invalid timeline file";
    else if (timeline.Clips.size() < 1)
        error = "No clips in timeline file";
    else if (timeline.Export_End_Frame < timeline.Export_Start_Frame)
        error = "Invalid export frame range";
    else if (!(timeline.Output.Timeline_FPS > 0.0f) || !std::isfinite(timeline.Output.Timeline_FPS))
        error = "Invalid timeline frame rate";
    if (error.isEmpty())
        return true;
    Shell_Log(3, "%s\n", error.toUtf8().constData());
    emit On_Error(index, error);
    return false;
}

void Take_Converter_Worker::Process_Timeline(int index) {
    if (index < 0 || index >= Timeline_List.size()) {
        Stop_Flag = true;
        emit On_Export_Done(-1, Now() - Run_Start_Time);
        return;
    }
    Current_Timeline = index;
    Timeline_Start_Time = Now();
    Current = Timeline_List[index];
    Shell_Log(1, "\n");
    Shell_Log(1, "Processing timeline: %s\n", Current.Timeline_File.toUtf8().constData());
    if (!Check_Timeline(index, Current))
        return;
    // The outputs follow the timeline's export range, also when an overruling output
    // settings file names another.
    Current.Output.Export_Start_Frame = Current.Export_Start_Frame;
    Current.Output.Export_End_Frame = Current.Export_End_Frame;
    Frame_Span = Export_Frame_Count(Current);

    if (Current.Output.Exports_WAV())
        Export_Timeline_Audio(Audio_Start(Current));
    Close_Readers();

    if (!Current.Output.Has_Frame_Outputs()) {
        Exporter->Finish_Export();
        emit On_Export_Done(index, Now() - Timeline_Start_Time);
        Process_Timeline(index + 1);
        return;
    }

    Open_Readers(Current);
    if (Readers.isEmpty()) {
        // Nothing would ever report a frame.
        End_Run_With_Error(index, "No take of the timeline could be opened");
        return;
    }
    Exporter->Set_Output_Settings(Current.Output);
    Frame_Records.assign(static_cast<std::size_t>(Readers.size()), TVX_Frame_Data());
    cml::matrix44f_c identity;
    identity.identity();
    Sensor_Transforms.assign(static_cast<std::size_t>(Readers.size()), identity);
    if (!Exporter->Start_Export()) {
        Shell_Log(3, "Error starting exporter\n");
        emit On_Error(index, "Error starting exporter");
        return;
    }
    Start_Frame_Loop(Current);
}

double Take_Converter_Worker::Audio_Start(const Timeline_Settings& timeline) const {
    bool found = false;
    double earliest = 0.0;
    for (const Timeline_Clip& clip : timeline.Clips) {
        if (!clip.Is_Take())
            continue;
        TVX_Reader reader;
        int frame_count = 0;
        if (reader.Open_File(clip.Clip_file_path, frame_count, false) != 0)
            continue;
        double minimum = 0.0, maximum = 0.0;
        reader.Get_Time_Range(minimum, maximum);
        earliest = found ? std::min(earliest, minimum) : minimum;
        found = true;
    }
    return earliest;
}

void Take_Converter_Worker::Export_Timeline_Audio(double audio_start) {
    if (!Exporter)
        return;
    ::Export_Timeline_Audio(Current, audio_start, &Exporter->Fuser(), Confirm_Audio_Overwrite);
}

void Take_Converter_Worker::Close_Readers() {
    {
        // No report may hand a frame on from here, and none may still be doing so.
        std::unique_lock<std::mutex> lock(Frame_Lock);
        Reports_Open = false;
        Hand_Over_Done.wait(lock, [this] { return !Handing_On; });
    }
    for (TVX_Reader* reader : Readers) {
        reader->Close_File();
        delete reader;
    }
    Readers.clear();
    Reader_Clips.clear();
    Loaded.clear();
    Active.clear();
    Requested_Frames.clear();
    Request_Times.clear();
}

void Take_Converter_Worker::Open_Readers(const Timeline_Settings& timeline) {
    Earliest_Recording_Start = No_Recording_Start;
    QVector<int> color_widths, color_heights;
    for (int m = 0; m < timeline.Clips.size(); ++m) {
        const Timeline_Clip& clip = timeline.Clips[m];
        if (!clip.Is_Take() || !clip.Complete || !Is_Track_Active(m, timeline))
            continue;
        auto* reader = new TVX_Reader();
        Configure_Take_Reader(*reader, clip, timeline.Output);
        int frame_count = 0;
        if (reader->Open_File(clip.Clip_file_path, frame_count, Asynchronous_Loading) != 0) {
            delete reader;  // the reader has logged why
            continue;
        }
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
    }
    const std::size_t count = static_cast<std::size_t>(Readers.size());
    Loaded.assign(count, false);
    Active.assign(count, false);
    Requested_Frames.assign(count, -1);
    Request_Times.assign(count, 0.0);
    if (Exporter)
        Exporter->Fuser().Set_Texture_Size(color_widths, color_heights);
}

void Take_Converter_Worker::Start_Frame_Loop(const Timeline_Settings& timeline) {
    Frames_Done_Timeline = 0;
    Frame_Duration = 1.0 / double(timeline.Output.Timeline_FPS);
    Start_Time = timeline.Export_Start_Frame * Frame_Duration;
    Timeline_Time = Start_Time;
    Timeline_Start_Time = Now();
    Process_Next_Frame();
}

// ---- Frame loop ------------------------------------------------------------------------

void Take_Converter_Worker::Process_Next_Frame() {
    if (Stop_Flag) {
        Exporter->Finish_Export();
        emit On_User_Stopped(Current_Timeline);
        return;
    }
    const double now = Now();
    emit On_Progress(Current_Timeline, Frames_Done_Timeline,
                     Estimate_Time_Left(now - Timeline_Start_Time, Frames_Done_Timeline, Frame_Span));
    emit On_Progress(-1, Frames_Done_Overall, Estimate_Time_Left(now - Run_Start_Time, Frames_Done_Overall, Total_Frames));

    Decide_Reader_Activity();
    for (int j = 0; j < Readers.size(); ++j) {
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
        if (result != 0 && result != 5) {
            Report_Load_Failure(j, result);
            return;
        }
        Record_Report(j);
    }
}

void Take_Converter_Worker::Decide_Reader_Activity() {
    std::lock_guard<std::mutex> lock(Frame_Lock);
    std::fill(Loaded.begin(), Loaded.end(), false);
    for (int j = 0; j < Readers.size(); ++j) {
        const Timeline_Clip& clip = Current.Clips[Reader_Clips[j]];
        const double u = Timeline_Time + Earliest_Recording_Start - clip.Clip_offset;
        const bool before = u < clip.Clip_in_point && !clip.Clip_hold_first;
        const bool after = u > clip.Clip_out_point && !clip.Clip_hold_last;
        Active[static_cast<std::size_t>(j)] = !before && !after;
        Request_Times[static_cast<std::size_t>(j)] = u;
    }
    Reports_Open = true;
}

void Take_Converter_Worker::On_TVX_Frame_Loaded(int reader_id, int frame) {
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
    }
    Hand_Frame_On();
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        Handing_On = false;
    }
    Hand_Over_Done.notify_all();
}

void Take_Converter_Worker::Hand_Frame_On() {
    for (int j = 0; j < Readers.size(); ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        TVX_Frame_Data& record = Frame_Records[k];
        if (!Active[k]) {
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
    Exporter->Pass_Frame(Frames_Done_Timeline, Frame_Records, Sensor_Transforms);
}

void Take_Converter_Worker::Report_Load_Failure(int reader_id, int code) {
    {
        std::lock_guard<std::mutex> lock(Frame_Lock);
        if (!Reports_Open)
            return;
        Reports_Open = false;
    }
    const std::size_t k = static_cast<std::size_t>(reader_id);
    const QString take = QFileInfo(Current.Clips[Reader_Clips[reader_id]].Clip_file_path).fileName();
    const QString message =
        QString("Error loading frame %1 of %2 (code %3)").arg(Requested_Frames[k]).arg(take).arg(code);
    const int index = Current_Timeline;
    if (QThread::currentThread() == thread())
        End_Run_With_Error(index, message);
    else
        QMetaObject::invokeMethod(this, [this, index, message] { End_Run_With_Error(index, message); },
                                  Qt::QueuedConnection);
}

void Take_Converter_Worker::End_Run_With_Error(int index, const QString& message) {
    Exporter->Finish_Export();
    Shell_Log(3, "%s\n", message.toUtf8().constData());
    emit On_Error(index, message);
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
    // From the start time, not by repeated addition, so that rounding never adds or drops
    // the last frame.
    Timeline_Time = Start_Time + Frames_Done_Timeline * Frame_Duration;
    if (Frames_Done_Timeline >= Frame_Span) {
        Exporter->Finish_Export();
        emit On_Export_Done(Current_Timeline, Now() - Timeline_Start_Time);
        Process_Timeline(Current_Timeline + 1);
        return;
    }
    Process_Next_Frame();
}
