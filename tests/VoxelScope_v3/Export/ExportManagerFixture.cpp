#include "ExportManagerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <random>

#include <FreeImage.h>

#include "Output_Settings.h"

// Returns a copy made under the lock, because exporter threads may append to the record while the
// test is still looking at it.
Probe_Record Probe_Log::Snapshot(Output_Code code) const {
    QMutexLocker locker(&lock);
    return outputs[Index_Of(code)];
}

QStringList Probe_Log::Order() const {
    QMutexLocker locker(&lock);
    return order;
}

// Takes the log's mutex itself, so it must not be called with that mutex held: it is not recursive
// and the thread would lock itself out. The text goes both to the output's own list and, with the
// name in front, to the common order, for example "pXYZ frame 0".
void Probe_Exporter::Event(const QString& text) {
    QMutexLocker locker(&m_log->lock);
    m_log->outputs[Index_Of(m_code)].events << text;
    m_log->order << QString::fromLatin1(Info_Of(m_code).name) + QLatin1Char(' ') + text;
}

// The frame number is logged on entry, the "frame n" event only after the gate. A test can
// therefore tell a call that is still blocked from one that has got through.
bool Probe_Exporter::Handle(int frame, const std::vector<TVX_Frame_Data>* frames, FIBITMAP* bitmap,
                            const Fused_Data* fused) {
    ++m_log->inside;
    ++m_log->calls;
    const unsigned bit = Bit_Of(m_code);
    {
        QMutexLocker locker(&m_log->lock);
        Probe_Record& r = m_log->outputs[Index_Of(m_code)];
        r.frames.push_back(frame);
        r.threads.push_back(QThread::currentThread());
        if (fused)
            r.point_lists.push_back(fused->Points.data());
        // A call whose first record has no complete point adds nothing, so this list can be
        // shorter than the list of frames.
        if (frames && !frames->empty() && frames->front().points.size() >= 3) {
            const float* p = frames->front().points.data();
            r.first_cells.push_back({p[0], p[1], p[2]});
        }
    }
    // Waits without holding the mutex; otherwise Snapshot would block as well and the test could
    // never see the stuck call. The mask is looked at once, so clearing it does not free a call
    // already waiting: that takes a release of the gate.
    if (m_log->gated_mask & bit)
        m_log->gate.acquire();
    int pixel = -1;
    if (bitmap && FreeImage_GetBits(bitmap))
        pixel = FreeImage_GetBits(bitmap)[0];  // touches the bitmap: freed too early, ASan says so
    {
        QMutexLocker locker(&m_log->lock);
        m_log->outputs[Index_Of(m_code)].bitmap_pixels.push_back(pixel);
    }
    Event(QStringLiteral("frame %1").arg(frame));
    if (const int max_us = m_log->max_delay_us) {
        // One generator per thread, because std::mt19937 must not be shared between threads
        // without a lock.
        thread_local std::mt19937 random(std::random_device{}());
        QThread::usleep(std::uniform_int_distribution<int>(0, max_us)(random));
    }
    const bool ok = !(m_log->failing_mask & bit);
    // Lowered before the signal, so that whoever reacts to the answer no longer finds this call
    // counted as inside.
    --m_log->inside;
    if (!(m_log->silent_mask & bit))
        emit Export_Done(ok);
    return ok;
}

bool Probe_Exporter::Export_Frame(Fused_Data data) { return Handle(data.Frame_Number, nullptr, nullptr, &data); }
bool Probe_Exporter::Export_Frame_PTS(Fused_Data data) { return Handle(data.Frame_Number, nullptr, nullptr, &data); }
bool Probe_Exporter::Export_Frame(Fused_Data data, FIBITMAP* texture, int, int) {
    return Handle(data.Frame_Number, nullptr, texture, &data);
}
bool Probe_Exporter::Export_Frame_PTX(std::vector<TVX_Frame_Data> frames, int frame) {
    return Handle(frame, &frames, nullptr);
}
bool Probe_Exporter::Export_Frame(std::vector<TVX_Frame_Data> frames, int frame) { return Handle(frame, &frames, nullptr); }
bool Probe_Exporter::Export_Frame(FIBITMAP* texture, int, int, int frame) { return Handle(frame, nullptr, texture); }
// This signature carries no frame number, so it is taken from the first record, with -1 for an
// empty list. Tests must therefore set frame_number in their records.
bool Probe_Exporter::Export_Frame(std::vector<TVX_Frame_Data> frames, std::vector<cml::matrix44f_c>) {
    return Handle(frames.empty() ? -1 : frames.front().frame_number, &frames, nullptr);
}
bool Probe_Exporter::Export_Raw_Depth(std::vector<FIBITMAP*> images, int frame) {
    return Handle(frame, nullptr, images.empty() ? nullptr : images.front());
}

Exporter_Bindings Probe_Bindings(const std::shared_ptr<Probe_Log>& log) {
    Exporter_Bindings bindings;
    for (int i = 0; i < Output_Count; ++i) {
        const Output_Code code = Output_At(i);
        // The outputs that keep one file open for a whole timeline get open and close hooks.
        const bool timeline_file = code == Output_Code::gABC || code == Output_Code::gSenseXR ||
                                   code == Output_Code::pABC || code == Output_Code::pUCo ||
                                   code == Output_Code::tVID;
        // Both stay empty for the outputs that write per frame, so those never log an open or
        // close event.
        std::function<void(Probe_Exporter&, const Output_Open&)> open;
        std::function<void(Probe_Exporter&)> close;
        if (timeline_file) {
            open = [](Probe_Exporter& e, const Output_Open& o) {
                // The size goes into the event text so that tests can check what the manager knew
                // when it opened the file, for example "open 0x0" when there was no image yet.
                e.Event(QStringLiteral("open %1x%2").arg(o.texture_width).arg(o.texture_height));
            };
            close = [](Probe_Exporter& e) { e.Event(QStringLiteral("close")); };
        }
        bindings.push_back(Bind<Probe_Exporter>(
            code, [](Probe_Exporter& e, const Output_Start& s) { e.Event("configure " + s.path); }, open, close));
        bindings.back().create = [log, code] { return static_cast<QObject*>(new Probe_Exporter(log, code)); };
    }
    return bindings;
}

// Cells run row by row. In a 3 x 2 grid cell 4 is x = 1, y = 1: its point is (0.01, 0.01, -1.04),
// its uv (0.5, 0.75) and its depth 1.04. Each cell has its own depth, so mixed-up cells show.
// Width and height must fit 16 bits.
TVX_Frame_Data Small_Record(const QString& name, int width, int height) {
    TVX_Frame_Data r;
    r.take_name = name;
    r.grid_width = static_cast<uint16_t>(width);
    r.grid_height = static_cast<uint16_t>(height);
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    r.points.allocate(cells * 3);
    r.uvs.allocate(cells * 2);
    r.depth_image.allocate(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const float x = static_cast<float>(i % static_cast<std::size_t>(width));
        const float y = static_cast<float>(i / static_cast<std::size_t>(width));
        r.points[3 * i] = 0.01f * x;
        r.points[3 * i + 1] = 0.01f * y;
        r.points[3 * i + 2] = -1.0f - static_cast<float>(i) / 100.0f;
        r.uvs[2 * i] = (x + 0.5f) / static_cast<float>(width);
        r.uvs[2 * i + 1] = (y + 0.5f) / static_cast<float>(height);
        r.depth_image[i] = 1.0f + static_cast<float>(i) / 100.0f;
    }
    r.color_width = static_cast<uint16_t>(width);
    r.color_height = static_cast<uint16_t>(height);
    r.color_rgb.allocate(cells * 3);
    for (std::size_t i = 0; i < cells * 3; ++i)
        r.color_rgb[i] = static_cast<uint8_t>(i * 7);
    r.color_buffer_size = cells * 3;
    r.transform.identity();
    return r;
}

Output_Settings All_Outputs_Settings(const QString& folder) {
    Output_Settings s;
    s.Valid = true;
    s.Output_Folder = folder;
    s.Output_Filename = QStringLiteral("take");
    s.Warn_For_File_Overwrite = false;
    // The output table stores a pointer to the matching settings flag, so outputs added to the
    // table are switched on here without further changes.
    for (int i = 0; i < Output_Count; ++i)
        s.*Info_Of(Output_At(i)).enabled = true;
    s.Point_OpenVDB = true;
    s.FBX = true;
    s.Export_Start_Frame = 0;
    s.Export_End_Frame = 9;
    return s;
}

// Answers from exporter threads reach objects of the calling thread through its event loop, so
// sleeping alone would wait for ever. The condition is tested first: if it already holds, no event
// is processed.
bool Wait_Until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

TVX_Frame_Data Small_Record_With_Mesh(const QString& name, int width, int height) {
    TVX_Frame_Data r = Small_Record(name, width, height);
    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Mesh vertices, uvs and normals use the cell number as their index, so one face index serves
    // all three.
    for (std::size_t i = 0; i < cells; ++i) {
        r.mesh_vertices.emplace_back(r.points[3 * i], r.points[3 * i + 1], r.points[3 * i + 2]);
        r.mesh_uvs.emplace_back(r.uvs[2 * i], r.uvs[2 * i + 1]);
        r.mesh_normals.emplace_back(0.0f, 0.0f, 1.0f);
    }
    // A quad needs a neighbour to the right and one below, so the last row and column start none:
    // 3 x 2 cells give 2 quads, and a single row gives none.
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x) {
            const int32_t i = y * width + x;
            // Walks around the cell: with width 3 the first quad is 0, 1, 4, 3.
            r.mesh_faces.insert(r.mesh_faces.end(), {i, i + 1, i + width + 1, i + width});
        }
    r.quads = true;
    return r;
}
