#pragma once
// Turns every fused frame into the enabled outputs of a timeline: one exporter object per
// output, each on a thread of its own, fed by queued signals and counted back through
// their Export_Done answers. Also starts a timeline (paths, folders, overwrite question),
// ends it (closes the files kept open for the timeline) and writes the sensor-transform FBX.
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWaitCondition>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include <cml/cml.h>

#include "DataFuser.h"
#include "Export_Outputs.h"
#include "Exporter_Bindings.h"
#include "Fused_Data.h"
#include "Output_Settings.h"
#include "TVX_Frame_Data.h"

class QThread;
struct FIBITMAP;

class Export_Manager : public QObject {
    Q_OBJECT
public:
    // Creates the exporters of Default_Exporter_Bindings() and starts the 32 threads.
    Export_Manager();
    // The same with other exporters (outputs without a binding get no exporter).
    explicit Export_Manager(const Exporter_Bindings& bindings);
    // Lets every exporter finish what it was given, closes the files still open for a
    // timeline, stops and joins all threads (without a time limit), then frees everything.
    ~Export_Manager() override;

    // The settings of the next timeline; set before Start_Export, on the manager's thread.
    void Set_Output_Settings(const Output_Settings& settings) { m_settings = settings; }
    const Output_Settings& Get_Output_Settings() const { return m_settings; }

    // Closes the previous timeline, asks before overwriting, assigns the paths, creates the
    // folders and hands every exporter its settings. False when the user declined.
    bool Start_Export();
    // False only when existing outputs were found and the user chose Cancel.
    bool Check_Overwrite();
    // Assigns every output path and creates the folders; false at the first folder that
    // cannot be created.
    bool Build_Output_Paths();
    bool Create_Output_Folder(const QString& folder);
    // Ends the timeline: no more frames are exported, the Alembic archives, the
    // UnityCoder file and the video are closed on their exporters' threads once those have
    // written every frame they were given. May be called any number of times.
    void Finish_Export();

    // Writes the sensor-transform FBX file (nothing when path is empty); false when it failed.
    static bool Export_Sensor_Transforms_FBX(const QString& path, const std::vector<TVX_Frame_Data>& frames,
                                             const std::vector<cml::matrix44f_c>& transforms, float scale,
                                             int version, bool ascii);

    // Longest wait for the answers to one frame; after it the frame is reported with the
    // missing exporters named in the log, and those get no frames until they have answered.
    void Set_Answer_Timeout(int milliseconds) { m_answer_timeout_ms = milliseconds; }
    int Get_Answer_Timeout() const { return m_answer_timeout_ms; }
    // Longest wait of Finish_Export for a hand-over in progress, and then for the exporters
    // to close their timeline files (10 s by default).
    void Set_Finish_Wait(int milliseconds) { m_finish_wait_ms = milliseconds; }
    // Waits until every exporter has handled everything queued to it before the call.
    bool Wait_For_Exporters(int timeout_ms);

    // What failed since the timeline's export start: frames an exporter answered false,
    // files kept for the timeline that could not be opened or completed, and the FBX file.
    // Read after Finish_Export, once the exporters have closed their files.
    struct Failure_Report {
        int count = 0;
        QStringList lines;  // one per failed output, with its path
    };
    Failure_Report Timeline_Failures();

    // State, for the worker and for tests.
    int Current_Frame_Number() const;
    bool Is_Exporting() const { return m_exporting.load(); }
    bool Is_First_Frame() const { return m_first_frame.load(); }
    bool Is_Passing() const;
    bool Is_Answered(Output_Code code) const;
    QString Output_Path(Output_Code code) const { return Record(code).path; }
    const QString& FBX_Path() const { return m_fbx_path; }
    QThread* Output_Thread(Output_Code code) const { return Record(code).thread; }
    QObject* Output_Exporter(Output_Code code) const { return Record(code).exporter; }
    int Connection_Count() const { return m_connection_count; }
    int Image_Slot_Index() const { return m_slot_index; }
    FIBITMAP* Image_Slot_Texture(int slot) const { return m_slots.at(static_cast<std::size_t>(slot)).texture; }
    const std::vector<FIBITMAP*>& Image_Slot_Depth(int slot) const { return m_slots.at(static_cast<std::size_t>(slot)).depth; }
    const Fused_Data& Last_Fused_Data() const { return m_fused; }
    DataFuser& Fuser() { return m_fuser; }

signals:
    void Export_Frame_gABC(const Fused_Data& data);
    void Export_Frame_gBIN(const Fused_Data& data);
    void Export_Frame_gOBJ(const Fused_Data& data);
    void Export_Frame_gPLY(const Fused_Data& data);
    void Export_Frame_gSenseXR(const Fused_Data& data, FIBITMAP* texture, int width, int height);
    void Export_Frame_gCatchLight(const Fused_Data& data, FIBITMAP* texture, int width, int height);
    void Export_Frame_pABC(const Fused_Data& data);
    void Export_Frame_pBIN(const Fused_Data& data);
    void Export_Frame_pOBJ(const Fused_Data& data);
    void Export_Frame_pVDB(const Fused_Data& data);
    void Export_Frame_pPLY(const Fused_Data& data);
    void Export_Frame_pBGEO(const Fused_Data& data);
    void Export_Frame_pGEO(const Fused_Data& data);
    void Export_Frame_pPDA(const Fused_Data& data);
    void Export_Frame_pPDB(const Fused_Data& data);
    void Export_Frame_pPDC(const Fused_Data& data);
    void Export_Frame_pPRT(const Fused_Data& data);
    void Export_Frame_pPTC(const Fused_Data& data);
    void Export_Frame_pRIB(const Fused_Data& data);
    void Export_Frame_pPTS(const Fused_Data& data);
    void Export_Frame_pPTX(const std::vector<TVX_Frame_Data>& frames, int frame);
    void Export_Frame_pE57(const std::vector<TVX_Frame_Data>& frames, int frame);
    void Export_Frame_pLAS(const Fused_Data& data);
    void Export_Frame_pXYZ(const Fused_Data& data);
    void Export_Frame_pPCD(const Fused_Data& data);
    void Export_Frame_pUCo(const Fused_Data& data);
    void Export_Frame_tJPG(FIBITMAP* texture, int width, int height, int frame);
    void Export_Frame_tPNG(FIBITMAP* texture, int width, int height, int frame);
    void Export_Frame_tTGA(FIBITMAP* texture, int width, int height, int frame);
    void Export_Frame_tTIF(FIBITMAP* texture, int width, int height, int frame);
    void Export_Frame_tVID(const Fused_Data& data);
    void Export_Frame_tEXR(const std::vector<TVX_Frame_Data>& frames, const std::vector<cml::matrix44f_c>& transforms);
    void Export_Frame_tPNGd(const std::vector<FIBITMAP*>& depth_images, int frame);
    void On_Data_Fusing_Done(const Fused_Data& data);
    void On_Frame_Export_Done(int frame);
    void On_Meshing_Progress(int percent);

public:
    // A frame cleaned and fused, waiting for its hand-over to the outputs.
    struct Fused_Frame {
        int frame = -1;
        bool no_clip = false;  // no clip contributes: nothing was fused
        std::vector<TVX_Frame_Data> frames;
        std::vector<cml::matrix44f_c> transforms;
        Fused_Data fused;  // shares the fuser's lists and borrows its texture
    };
    // True when the records' point grids are read beyond the fusion's own points step, which
    // leaves non-finite points out by itself: by the PTX, E57 and EXR outputs and a mesh
    // solver. Only then are non-finite cells emptied before the fusion.
    bool Outputs_Read_Record_Points() const;
    // The fusion half of Pass_Frame: cleans (see Outputs_Read_Record_Points) and fuses the
    // records into out. May run on another thread while the exporters write the previous
    // frame (see Outputs_Read_Fuser_Texture), never during a hand-over or a timeline start.
    void Fuse_Frame(Fused_Frame& out, int frame, std::vector<TVX_Frame_Data> frames,
                    std::vector<cml::matrix44f_c> transforms);
    // The export half: while a timeline is being exported, hands the fused frame to every
    // enabled output. Call once the previous frame was reported done.
    void Hand_Over_Frame(Fused_Frame& fused);
    // True when an enabled output reads the fuser's texture on its own thread after the
    // hand-over (the video, OBJ geometry textures): the next fusion then has to wait until
    // the frame was reported done.
    bool Outputs_Read_Fuser_Texture() const;

public slots:
    // Cleans, fuses and, while a timeline is being exported, hands the frame to every
    // enabled output. Runs on the thread that completes the frame.
    void Pass_Frame(int frame, std::vector<TVX_Frame_Data> frames, std::vector<cml::matrix44f_c> transforms);
    // A frame to which no clip contributes: nothing is fused, no per-frame file is written
    // and nothing fails; the files kept for the timeline (Alembic, SenseXR, UnityCoder) get
    // an empty sample and the video a black frame, so that their later samples stay on time.
    // Reported done as any frame.
    void Pass_Frame_Without_Clips(int frame);
    // An exporter's answer; reports the frame when it was the last one outstanding.
    void On_Export_Done(bool success);

private slots:
    void On_Answer_Timeout();

private:
    struct Output_Record {
        QString path;
        QThread* thread = nullptr;
        QObject* exporter = nullptr;  // owned; null for outputs without an exporter
        const Exporter_Binding* binding = nullptr;
        std::uint64_t sent = 0;          // frames signalled to the exporter
        std::uint64_t answered = 0;      // answers received
        std::uint64_t frame_target = 0;  // `sent` for this frame's signal; 0: not signalled
        bool stall_logged = false;
        std::uint64_t sent_at_start = 0;  // `sent` when the timeline's export started
        int failed_frames = 0;            // answers with failure since then
        int failed_files = 0;             // timeline files that failed since then
    };

    // Bitmaps of one textured hand-over, kept until every exporter that got them answered.
    struct Image_Slot {
        FIBITMAP* texture = nullptr;
        std::vector<FIBITMAP*> depth;
        std::vector<FIBITMAP*> spare;  // never filled, only emptied
        std::array<std::uint64_t, Output_Count> holders{};  // per output: its `sent` that carried them
    };

    // What one hand-over gives the signals.
    struct Hand_Over {
        const std::vector<TVX_Frame_Data>& frames;
        int frame;
        const Image_Slot* slot;
    };

    Output_Record& Record(Output_Code code) { return m_outputs[static_cast<std::size_t>(Index_Of(code))]; }
    const Output_Record& Record(Output_Code code) const {
        return m_outputs[static_cast<std::size_t>(Index_Of(code))];
    }

    void Create_Exporters(const Exporter_Bindings& bindings);
    void Start_Threads();
    void Connect_Exporters();
    void Drop_Exporter(Output_Code code);
    void Configure_Exporters();
    void Post(Output_Code code, std::function<void(QObject&)> call);
    void Open_At_First_Frame(Output_Code code, int texture_width, int texture_height);
    void Close_Timeline_Files();
    void Reset_Failures();
    void Collect_File_Failures();
    bool Wait_While_Passing(int timeout_ms);

    bool Begin_Hand_Over();
    void Log_Frame_Summary() const;
    void Pass_Geometry_Outputs(const Hand_Over& h);
    void Pass_Point_Outputs(const Hand_Over& h);
    void Pass_Image_Outputs(const Hand_Over& h);
    void Pass_Timeline_File_Outputs(const Hand_Over& h);
    void Finish_Hand_Over();
    bool Signal_Output(Output_Code code, const Hand_Over& h);
    void Emit_Export_Signal(Output_Code code, const Hand_Over& h);
    FIBITMAP* Recycle_Slot(Image_Slot& slot);
    static void Free_Slot(Image_Slot& slot);
    void Free_Released_Bitmaps();
    bool Holders_Answered(const Image_Slot& slot) const;
    bool Frame_Complete() const;
    void Arm_Answer_Timer();

    mutable QMutex m_lock;  // answer counts, frame state, passing flag
    QWaitCondition m_passing_done;
    Output_Settings m_settings;
    std::atomic<bool> m_exporting{false};
    bool m_passing = false;
    std::atomic<bool> m_first_frame{true};
    int m_frame_number = -1;
    bool m_frame_pending = false;  // a hand-over awaits its report
    bool m_finish_deferred = false;
    std::atomic<bool> m_files_open{false};  // a first frame opened the per-timeline files
    std::int64_t m_answer_deadline_ms = 0;
    int m_answer_timeout_ms = 300000;
    int m_finish_wait_ms = 10000;
    QTimer m_answer_timer;
    DataFuser m_fuser;
    Fused_Data m_fused;
    // The lists of the frame before the last fusion: the fuser works in two sets of lists
    // by turns, so it refills lists the exporters have let go of instead of fresh ones.
    Fused_Data m_spare_lists;
    std::vector<cml::matrix44f_c> m_transforms;
    std::array<Image_Slot, 3> m_slots;
    int m_slot_index = 0;
    std::vector<Image_Slot> m_retired;  // slots reused while an exporter still held them
    QString m_fbx_path;
    std::atomic<bool> m_fbx_failed{false};
    std::array<Output_Record, Output_Count> m_outputs;
    Exporter_Bindings m_bindings;
    std::vector<QObject*> m_dropped;  // exporters that could not be connected
    int m_connection_count = 0;
};
