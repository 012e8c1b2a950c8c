// Frame hand-over of the export manager: cleaning, fusion, the export signals, the work of
// a timeline's first frame and the counting of the exporters' answers.
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/types.h>
#include <utility>

#include <FreeImage.h>

#include "Export_Bitmaps.h"
#include "Export_Log.h"
#include "Export_Manager.h"
#include "zLogger.h"

namespace {

using C = Output_Code;

std::int64_t Now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A float is NaN or infinite exactly when its exponent bits are all set.
inline bool Is_Finite_Bits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

// Cells per block of the cleaning; blocks of all records are shared out among threads.
constexpr std::size_t Clean_Block = 16384;

struct Clean_Range {
    float* points;
    std::size_t cells;
};

void Clean_Cells(float* p, std::size_t cells) {
    for (std::size_t i = 0; i < cells; ++i, p += 3)
        if (!(Is_Finite_Bits(p[0]) & Is_Finite_Bits(p[1]) & Is_Finite_Bits(p[2])))
            p[0] = p[1] = p[2] = 0.0f;
}

// Cells with a NaN or infinite coordinate become (0, 0, 0), the empty cell.
void Clean_Non_Finite_Points(std::vector<TVX_Frame_Data>& frames) {
    std::vector<Clean_Range> blocks;
    for (TVX_Frame_Data& record : frames) {
        const std::size_t cells = std::min(record.cell_count(), record.points.size() / 3);
        for (std::size_t first = 0; first < cells; first += Clean_Block)
            blocks.push_back({record.points.data() + first * 3, std::min(Clean_Block, cells - first)});
    }
    const long count = static_cast<long>(blocks.size());
#pragma omp parallel for schedule(dynamic) if (count > 4)
    for (long b = 0; b < count; ++b)
        Clean_Cells(blocks[static_cast<std::size_t>(b)].points, blocks[static_cast<std::size_t>(b)].cells);
}

// Empties the fuser's working lists before a fusion: a list that an exporter may still be
// reading is dropped, so the fuser writes a fresh one instead of first copying the old one;
// a list nobody else holds keeps its storage. Every fusion step rebuilds or empties its
// lists anyway; the point lists, which it rewrites whole at their new size, also keep their
// elements, so that sizing them does not first clear what is then overwritten.
void Release_Shared_Lists(Fused_Data& d) {
    Drop_If_Shared(d.Points);
    Drop_If_Shared(d.Point_UVs);
    Drop_If_Shared(d.Point_Colors);
    d.Mesh_Vertices.clear();
    d.Mesh_UVs.clear();
    d.Face_Indices.clear();
    d.Face_Normals.clear();
    d.Vertex_Normals.clear();
    d.Vertex_Colors.clear();
}

// Exchanges the lists of two fused records (not their texture or sizes).
void Swap_Lists(Fused_Data& a, Fused_Data& b) {
    a.Points.swap(b.Points);
    a.Point_UVs.swap(b.Point_UVs);
    a.Point_Colors.swap(b.Point_Colors);
    a.Mesh_Vertices.swap(b.Mesh_Vertices);
    a.Mesh_UVs.swap(b.Mesh_UVs);
    a.Face_Indices.swap(b.Face_Indices);
    a.Face_Normals.swap(b.Face_Normals);
    a.Vertex_Normals.swap(b.Vertex_Normals);
    a.Vertex_Colors.swap(b.Vertex_Colors);
}

// Once fused, the records go on to the PTX, E57 and EXR outputs, which read the grids and
// images; their grid meshes (already in the fused mesh) would only be copied per output.
void Drop_Grid_Meshes(std::vector<TVX_Frame_Data>& frames) {
    for (TVX_Frame_Data& record : frames) {
        std::vector<cml::vector3f>().swap(record.mesh_vertices);
        std::vector<cml::vector2f>().swap(record.mesh_uvs);
        std::vector<int32_t>().swap(record.mesh_faces);
        std::vector<cml::vector3f>().swap(record.mesh_normals);
    }
}

// Each record takes the transform its points were placed with (the recorded one composed
// with the timeline's clip and global transforms): the pose of fusion's camera views and of
// the PTX and E57 scan headers, so that every scan lies in its own sensor's frame.
void Attach_Placement_Transforms(std::vector<TVX_Frame_Data>& frames,
                                 const std::vector<cml::matrix44f_c>& transforms) {
    if (transforms.size() != frames.size())
        return;
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].transform = transforms[i];
}

void Log_Silent_Newline() {
    if (Global_Logger)
        Global_Logger->Print_Silent(1, "\n");
}

const C Geometry_Outputs[] = {C::gABC, C::gBIN, C::gOBJ, C::gPLY};
const C Point_Outputs[] = {C::pABC, C::pBIN, C::pOBJ, C::pPLY, C::pBGEO, C::pGEO, C::pPDA,
                           C::pPDB, C::pPDC, C::pPRT, C::pPTC, C::pRIB, C::pPTS, C::pPTX,
                           C::pE57, C::pLAS, C::pXYZ, C::pPCD, C::pUCo};
const C Texture_Outputs[] = {C::tJPG, C::tPNG, C::tTGA, C::tTIF, C::tVID, C::gSenseXR, C::gCatchLight};
// The outputs that keep one file for the timeline with a sample (the video a picture) per
// frame.
const C Timeline_File_Outputs[] = {C::gABC, C::gSenseXR, C::pABC, C::pUCo, C::tVID};

bool Takes_Texture_Bitmap(C code) {
    return code == C::tJPG || code == C::tPNG || code == C::tTGA || code == C::tTIF || code == C::gSenseXR ||
           code == C::gCatchLight;
}

}  // namespace

void Export_Manager::Pass_Frame(int frame, std::vector<TVX_Frame_Data> frames,
                                std::vector<cml::matrix44f_c> transforms) {
    Fused_Frame fused;
    Fuse_Frame(fused, frame, std::move(frames), std::move(transforms));
    Hand_Over_Frame(fused);
}

void Export_Manager::Fuse_Frame(Fused_Frame& out, int frame, std::vector<TVX_Frame_Data> frames,
                                std::vector<cml::matrix44f_c> transforms) {
    const Fusion_Requests requests = Fusion_Requests_Of(m_settings);
    if (Outputs_Read_Record_Points())
        Clean_Non_Finite_Points(frames);
    Attach_Placement_Transforms(frames, transforms);
    m_fuser.Set_Texture_Scale(m_settings.Fused_Texture_Scale);
    m_fuser.Set_Meshing_Settings(m_settings.Meshing);
    Swap_Lists(m_fuser.Fused(), m_spare_lists);
    Release_Shared_Lists(m_fuser.Fused());
    m_fuser.Fuse_Frame(frame, frames, m_settings.Scale_Multiplier, requests.points, requests.mesh, requests.texture,
                       requests.colors);
    Drop_Grid_Meshes(frames);
    out.frame = frame;
    out.frames = std::move(frames);
    out.transforms = std::move(transforms);
    out.fused = m_fuser.Get_Fused_Data();  // shares the lists; the texture pixels stay the fuser's
}

void Export_Manager::Pass_Frame_Without_Clips(int frame) {
    Fused_Frame fused;
    fused.frame = frame;
    fused.no_clip = true;
    Hand_Over_Frame(fused);
}

void Export_Manager::Hand_Over_Frame(Fused_Frame& fused) {
    m_transforms = std::move(fused.transforms);
    {
        QMutexLocker lock(&m_lock);
        m_frame_number = fused.frame;
    }
    if (fused.no_clip) {
        m_fused = Fused_Data();
        m_fused.Frame_Number = fused.frame;
        m_fused.No_Clip = true;
    } else {
        m_fused = std::move(fused.fused);
        emit On_Data_Fusing_Done(m_fused);
    }
    const std::vector<TVX_Frame_Data>& frames = fused.frames;

    if (!Begin_Hand_Over()) {
        m_first_frame = false;
        return;
    }
    const Hand_Over h{frames, m_fused.Frame_Number, nullptr};
    if (fused.no_clip) {
        Pass_Timeline_File_Outputs(h);
        Finish_Hand_Over();
        return;
    }
    Log_Frame_Summary();
    Pass_Geometry_Outputs(h);
    Pass_Point_Outputs(h);
    Pass_Image_Outputs(h);
    if (m_first_frame &&
        !Export_Sensor_Transforms_FBX(m_fbx_path, frames, m_transforms, m_settings.Scale_Multiplier,
                                      m_settings.FBX_version, m_settings.FBX_ASCII))
        m_fbx_failed = true;
    Finish_Hand_Over();
}

bool Export_Manager::Outputs_Read_Record_Points() const {
    const bool solver_mesh = Fusion_Requests_Of(m_settings).mesh && m_settings.Meshing.Mesh_Fusion_Algorithm != 0;
    return solver_mesh || !Record(C::pPTX).path.isEmpty() || !Record(C::pE57).path.isEmpty() ||
           !Record(C::tEXR).path.isEmpty();
}

bool Export_Manager::Outputs_Read_Fuser_Texture() const {
    return !Record(C::tVID).path.isEmpty() || !Record(C::gOBJ).path.isEmpty();
}

bool Export_Manager::Begin_Hand_Over() {
    QMutexLocker lock(&m_lock);
    if (!m_exporting)
        return false;
    m_passing = true;
    m_frame_pending = true;
    for (Output_Record& r : m_outputs)
        r.frame_target = 0;
    return true;
}

void Export_Manager::Log_Frame_Summary() const {
    Log_Silent_Newline();
    Export_Log(1, "========================\n");
    Export_Log(1, " Exporting frame: %05d\n", m_fused.Frame_Number);
    Export_Log(1, "========================\n");
    if (!m_fused.Points.empty())
        Export_Log(1, "Num points:   %zd\n", static_cast<ssize_t>(m_fused.Points.size()));
    if (m_fused.Num_Faces() != 0)
        Export_Log(1, m_fused.Quads ? "Num polygons: %zd (quads)\n" : "Num polygons: %zd (triangles)\n",
                   static_cast<ssize_t>(m_fused.Num_Faces()));
    if (m_fused.Texture_Width != 0 && m_fused.Texture_Height != 0)
        Export_Log(1, "Texture size: %zd x %zd\n", static_cast<ssize_t>(m_fused.Texture_Width),
                   static_cast<ssize_t>(m_fused.Texture_Height));
}

void Export_Manager::Pass_Geometry_Outputs(const Hand_Over& h) {
    if (m_first_frame) {
        Open_At_First_Frame(C::gABC, 0, 0);
        Open_At_First_Frame(C::gSenseXR, 0, 0);
    }
    for (C code : Geometry_Outputs)
        Signal_Output(code, h);
}

void Export_Manager::Pass_Point_Outputs(const Hand_Over& h) {
    if (m_first_frame) {
        Open_At_First_Frame(C::pABC, 0, 0);
        Open_At_First_Frame(C::pUCo, 0, 0);
    }
    for (C code : Point_Outputs)
        Signal_Output(code, h);
}

// A frame without clips goes only to the timeline files. (The range's first frame always has
// a clip; the files are opened here all the same should it not.)
void Export_Manager::Pass_Timeline_File_Outputs(const Hand_Over& h) {
    if (m_first_frame)
        for (C code : Timeline_File_Outputs)
            Open_At_First_Frame(code, 0, 0);
    for (C code : Timeline_File_Outputs)
        Signal_Output(code, h);
}

void Export_Manager::Pass_Image_Outputs(const Hand_Over& h) {
    const int width = m_fused.Texture_Width;
    const int height = m_fused.Texture_Height;
    if (m_first_frame)
        Open_At_First_Frame(C::tVID, width, height);
    if (width == 0 || height == 0) {
        // No image: the video still gets its frame (black), the image outputs nothing.
        Signal_Output(C::tVID, h);
        return;
    }

    Free_Released_Bitmaps();
    Image_Slot& slot = m_slots[static_cast<std::size_t>(m_slot_index)];
    FIBITMAP* reusable = Recycle_Slot(slot);
    const bool texture_outputs =
        std::any_of(std::begin(Texture_Outputs), std::end(Texture_Outputs),
                    [this](C code) { return Takes_Texture_Bitmap(code) && !Record(code).path.isEmpty(); });
    if (texture_outputs)
        slot.texture = Texture_Bitmap(m_fused.Texture, width, height, reusable);
    else if (reusable)
        FreeImage_Unload(reusable);
    const Hand_Over with_slot{h.frames, h.frame, &slot};
    for (C code : Texture_Outputs)
        if (Signal_Output(code, with_slot) && Takes_Texture_Bitmap(code)) {
            QMutexLocker lock(&m_lock);
            slot.holders[static_cast<std::size_t>(Index_Of(code))] = Record(code).sent;
        }
    if (!Record(C::tPNGd).path.isEmpty())
        slot.depth = Raw_Depth_Bitmaps(h.frames, m_settings.PNG_Depth_Multiplier);
    Signal_Output(C::tEXR, with_slot);
    if (Signal_Output(C::tPNGd, with_slot)) {
        QMutexLocker lock(&m_lock);
        slot.holders[static_cast<std::size_t>(Index_Of(C::tPNGd))] = Record(C::tPNGd).sent;
    }
    m_slot_index = (m_slot_index + 1) % static_cast<int>(m_slots.size());
}

// Signals one output for this frame: only when it has a path and an exporter, and when
// that exporter has answered everything it was sent before (an exporter still busy with
// an earlier frame after its answers timed out is left out until it catches up).
bool Export_Manager::Signal_Output(Output_Code code, const Hand_Over& h) {
    Output_Record& r = Record(code);
    if (r.path.isEmpty() || !r.exporter)
        return false;
    bool busy = false;
    bool first_skip = false;
    {
        QMutexLocker lock(&m_lock);
        busy = r.sent != r.answered;
        if (busy) {
            first_skip = !r.stall_logged;
            r.stall_logged = true;
        } else {
            r.stall_logged = false;
            r.frame_target = ++r.sent;
        }
    }
    if (busy) {
        if (first_skip)
            Export_Log(3, "Exporter %s is still writing an earlier frame; frame %05d and later ones go without it\n",
                       Info_Of(code).name, h.frame);
        return false;
    }
    Emit_Export_Signal(code, h);
    return true;
}

void Export_Manager::Emit_Export_Signal(Output_Code code, const Hand_Over& h) {
    FIBITMAP* texture = h.slot ? h.slot->texture : nullptr;
    const int w = m_fused.Texture_Width;
    const int ht = m_fused.Texture_Height;
    const Fused_Data& d = m_fused;
    switch (code) {
    case C::gABC: emit Export_Frame_gABC(d); break;
    case C::gBIN: emit Export_Frame_gBIN(d); break;
    case C::gOBJ: emit Export_Frame_gOBJ(d); break;
    case C::gPLY: emit Export_Frame_gPLY(d); break;
    case C::gSenseXR: emit Export_Frame_gSenseXR(d, texture, w, ht); break;
    case C::gCatchLight: emit Export_Frame_gCatchLight(d, texture, w, ht); break;
    case C::pABC: emit Export_Frame_pABC(d); break;
    case C::pBIN: emit Export_Frame_pBIN(d); break;
    case C::pOBJ: emit Export_Frame_pOBJ(d); break;
    case C::pPLY: emit Export_Frame_pPLY(d); break;
    case C::pBGEO: emit Export_Frame_pBGEO(d); break;
    case C::pGEO: emit Export_Frame_pGEO(d); break;
    case C::pPDA: emit Export_Frame_pPDA(d); break;
    case C::pPDB: emit Export_Frame_pPDB(d); break;
    case C::pPDC: emit Export_Frame_pPDC(d); break;
    case C::pPRT: emit Export_Frame_pPRT(d); break;
    case C::pPTC: emit Export_Frame_pPTC(d); break;
    case C::pRIB: emit Export_Frame_pRIB(d); break;
    case C::pPTS: emit Export_Frame_pPTS(d); break;
    case C::pPTX: emit Export_Frame_pPTX(h.frames, h.frame); break;
    case C::pE57: emit Export_Frame_pE57(h.frames, h.frame); break;
    case C::pLAS: emit Export_Frame_pLAS(d); break;
    case C::pXYZ: emit Export_Frame_pXYZ(d); break;
    case C::pPCD: emit Export_Frame_pPCD(d); break;
    case C::pUCo: emit Export_Frame_pUCo(d); break;
    case C::tJPG: emit Export_Frame_tJPG(texture, w, ht, h.frame); break;
    case C::tPNG: emit Export_Frame_tPNG(texture, w, ht, h.frame); break;
    case C::tTGA: emit Export_Frame_tTGA(texture, w, ht, h.frame); break;
    case C::tTIF: emit Export_Frame_tTIF(texture, w, ht, h.frame); break;
    case C::tVID: emit Export_Frame_tVID(d); break;
    case C::tEXR: emit Export_Frame_tEXR(h.frames, m_transforms); break;
    case C::tPNGd: emit Export_Frame_tPNGd(h.slot ? h.slot->depth : std::vector<FIBITMAP*>(), h.frame); break;
    }
}

// A slot comes round again. When every exporter that got its bitmaps has answered they go
// now, except the texture bitmap, which is handed back for reuse; otherwise they all wait
// in the retired list.
FIBITMAP* Export_Manager::Recycle_Slot(Image_Slot& slot) {
    if (!slot.texture && slot.depth.empty() && slot.spare.empty())
        return nullptr;
    if (!Holders_Answered(slot)) {
        m_retired.push_back(std::move(slot));
        slot = Image_Slot();
        return nullptr;
    }
    FIBITMAP* texture = std::exchange(slot.texture, nullptr);
    Free_Slot(slot);
    return texture;
}

void Export_Manager::Free_Slot(Image_Slot& slot) {
    if (slot.texture)
        FreeImage_Unload(slot.texture);
    slot.texture = nullptr;
    Free_Bitmaps(slot.depth);
    Free_Bitmaps(slot.spare);
    slot.holders.fill(0);
}

void Export_Manager::Free_Released_Bitmaps() {
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (Holders_Answered(*it)) {
            Free_Slot(*it);
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

bool Export_Manager::Holders_Answered(const Image_Slot& slot) const {
    QMutexLocker lock(&m_lock);
    for (int i = 0; i < Output_Count; ++i) {
        const std::uint64_t holder = slot.holders[static_cast<std::size_t>(i)];
        if (holder != 0 && m_outputs[static_cast<std::size_t>(i)].answered < holder)
            return false;
    }
    return true;
}

// Called with m_lock held.
bool Export_Manager::Frame_Complete() const {
    for (const Output_Record& r : m_outputs)
        if (r.frame_target != 0 && r.answered < r.frame_target)
            return false;
    return true;
}

// The hand-over is over: its frame is reported here when every signalled exporter has
// already answered (or none was signalled); otherwise the last answer reports it, or the
// answer timer does.
void Export_Manager::Finish_Hand_Over() {
    bool report = false;
    bool arm = false;
    bool deferred_finish = false;
    int frame = -1;
    {
        QMutexLocker lock(&m_lock);
        m_first_frame = false;
        m_passing = false;
        m_passing_done.wakeAll();
        frame = m_frame_number;
        if (Frame_Complete()) {
            m_frame_pending = false;
            report = true;
        } else {
            m_answer_deadline_ms = Now_ms() + m_answer_timeout_ms;
            arm = true;
        }
        deferred_finish = std::exchange(m_finish_deferred, false);
    }
    if (deferred_finish)
        Close_Timeline_Files();
    if (arm)
        QMetaObject::invokeMethod(this, [this] { Arm_Answer_Timer(); }, Qt::AutoConnection);
    if (report)
        emit On_Frame_Export_Done(frame);
}

void Export_Manager::Arm_Answer_Timer() {
    std::int64_t remaining = 0;
    {
        QMutexLocker lock(&m_lock);
        if (!m_frame_pending)
            return;
        remaining = std::max<std::int64_t>(0, m_answer_deadline_ms - Now_ms());
    }
    m_answer_timer.start(static_cast<int>(std::min<std::int64_t>(remaining, 1 << 30)));
}

void Export_Manager::On_Export_Done(bool success) {
    QObject* from = sender();
    bool report = false;
    int frame = -1;
    {
        QMutexLocker lock(&m_lock);
        for (Output_Record& r : m_outputs) {
            if (from && r.exporter == from) {
                if (r.answered < r.sent)
                    ++r.answered;
                if (!success)
                    ++r.failed_frames;
                break;
            }
        }
        if (m_frame_pending && !m_passing && Frame_Complete()) {
            m_frame_pending = false;
            report = true;
            frame = m_frame_number;
        }
    }
    if (!report)
        return;
    if (QThread::currentThread() == thread())
        m_answer_timer.stop();
    emit On_Frame_Export_Done(frame);
}

// No answer from some exporters within the timeout: the frame is reported all the same.
void Export_Manager::On_Answer_Timeout() {
    QString missing;
    int frame = -1;
    {
        QMutexLocker lock(&m_lock);
        if (!m_frame_pending || m_passing)
            return;
        const std::int64_t remaining = m_answer_deadline_ms - Now_ms();
        if (remaining > 0) {
            m_answer_timer.start(static_cast<int>(std::min<std::int64_t>(remaining, 1 << 30)));
            return;
        }
        for (int i = 0; i < Output_Count; ++i) {
            const Output_Record& r = m_outputs[static_cast<std::size_t>(i)];
            if (r.frame_target != 0 && r.answered < r.frame_target)
                missing += (missing.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1String(Info_Of(Output_At(i)).name);
        }
        m_frame_pending = false;
        frame = m_frame_number;
    }
    Export_Log(3, "Frame %05d: no answer from %s within %d s; the frame is done without it\n", frame,
               missing.toUtf8().constData(), m_answer_timeout_ms / 1000);
    emit On_Frame_Export_Done(frame);
}
