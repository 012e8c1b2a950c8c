// Per-frame cost of the export manager's hand-over: one frame passed to all 32 outputs
// whose exporters take the frame and answer at once (null sinks). The time runs from the
// end of the fusion (On_Data_Fusing_Done) to the frame-done report: the signals with their
// queued copies, the bitmaps, the exporters' thread wake-ups and the answer counting.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>

#include "Export_Bitmaps.h"
#include "Export_Manager.h"

namespace {

// Takes every kind of frame an output sends and answers it without writing anything.
class Null_Exporter : public QObject {
    Q_OBJECT
public slots:
    bool Export_Frame(Fused_Data) { return Answer(); }
    bool Export_Frame_PTS(Fused_Data) { return Answer(); }
    bool Export_Frame(Fused_Data, FIBITMAP*, int, int) { return Answer(); }
    bool Export_Frame_PTX(std::vector<TVX_Frame_Data>, int) { return Answer(); }
    bool Export_Frame(std::vector<TVX_Frame_Data>, int) { return Answer(); }
    bool Export_Frame(FIBITMAP*, int, int, int) { return Answer(); }
    bool Export_Frame(std::vector<TVX_Frame_Data>, std::vector<cml::matrix44f_c>) { return Answer(); }
    bool Export_Raw_Depth(std::vector<FIBITMAP*>, int) { return Answer(); }

signals:
    void Export_Done(bool success);

private:
    bool Answer() {
        emit Export_Done(true);
        return true;
    }
};

Exporter_Bindings Null_Bindings() {
    Exporter_Bindings bindings;
    for (int i = 0; i < Output_Count; ++i)
        bindings.push_back(Bind<Null_Exporter>(Output_At(i), [](Null_Exporter&, const Output_Start&) {}));
    return bindings;
}

// A sensor of width x height cells looking at a wall: points, texture coordinates, a
// colour image of the same size, depth and a quad grid mesh.
TVX_Frame_Data Make_Sensor(int index, int w, int h) {
    TVX_Frame_Data f;
    const std::size_t cells = std::size_t(w) * std::size_t(h);
    f.take_name = QStringLiteral("Sensor_%1").arg(index);
    f.color_width = uint16_t(w);
    f.color_height = uint16_t(h);
    f.color_rgb.allocate(cells * 3);
    for (std::size_t i = 0; i < cells * 3; ++i)
        f.color_rgb[i] = uint8_t(i * 31 + std::size_t(index));
    f.color_buffer_size = cells * 3;
    f.grid_width = uint16_t(w);
    f.grid_height = uint16_t(h);
    f.points.allocate(cells * 3);
    f.uvs.allocate(cells * 2);
    f.depth_image.allocate(cells);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float z = 2.0f + 0.05f * std::sin(x * 0.1f) * std::cos(y * 0.1f);
            f.points[i * 3] = (x - w / 2) * 0.003f + float(index);
            f.points[i * 3 + 1] = (y - h / 2) * 0.003f;
            f.points[i * 3 + 2] = -z;
            f.uvs[i * 2] = (x + 0.5f) / float(w);
            f.uvs[i * 2 + 1] = (y + 0.5f) / float(h);
            f.depth_image[i] = z;
            f.mesh_vertices.emplace_back(f.points[i * 3], f.points[i * 3 + 1], f.points[i * 3 + 2]);
            f.mesh_uvs.emplace_back(f.uvs[i * 2], f.uvs[i * 2 + 1]);
            f.mesh_normals.emplace_back(0.0f, 0.0f, 1.0f);
        }
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const int32_t i = y * w + x;
            f.mesh_faces.insert(f.mesh_faces.end(), {i, i + 1, i + w + 1, i + w});
        }
    f.transform.identity();
    return f;
}

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "export_manager_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Args: sensors, grid width, grid height.
void BM_Hand_Over_All_Outputs(benchmark::State& state) {
    App();
    QTemporaryDir folder;
    Export_Manager manager(Null_Bindings());
    Output_Settings settings;
    settings.Output_Folder = folder.path();
    settings.Output_Filename = QStringLiteral("take");
    settings.Warn_For_File_Overwrite = false;
    for (int i = 0; i < Output_Count; ++i)
        settings.*Info_Of(Output_At(i)).enabled = true;
    settings.Meshing.Mesh_Fusion_Algorithm = 0;
    manager.Set_Output_Settings(settings);
    manager.Start_Export();

    std::vector<TVX_Frame_Data> frames;
    for (int s = 0; s < state.range(0); ++s)
        frames.push_back(Make_Sensor(s, int(state.range(1)), int(state.range(2))));
    cml::matrix44f_c identity;
    identity.identity();
    const std::vector<cml::matrix44f_c> transforms(frames.size(), identity);

    using Clock = std::chrono::steady_clock;
    std::atomic<int> reported{0};
    Clock::time_point fused, done;
    QObject::connect(
        &manager, &Export_Manager::On_Data_Fusing_Done, &manager, [&](const Fused_Data&) { fused = Clock::now(); },
        Qt::DirectConnection);
    QObject::connect(
        &manager, &Export_Manager::On_Frame_Export_Done, &manager,
        [&](int) {
            done = Clock::now();
            ++reported;
        },
        Qt::DirectConnection);

    int frame = 0;
    auto pass = [&] {
        const int before = reported;
        manager.Pass_Frame(frame++, frames, transforms);
        while (reported == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    };
    pass();  // the first frame of the timeline also opens files
    for (auto _ : state) {
        pass();
        state.SetIterationTime(std::chrono::duration<double>(done - fused).count());
    }
    state.counters["points"] = double(manager.Last_Fused_Data().Points.size());
    state.counters["faces"] = double(manager.Last_Fused_Data().Num_Faces());
    manager.Finish_Export();
}

// The two bitmap steps of a hand-over with image outputs, for four 640 x 576 sensors.
void BM_Texture_Bitmap(benchmark::State& state) {
    const int w = 640, h = 4 * 576;
    std::vector<unsigned char> texture(std::size_t(w) * std::size_t(h) * 3, 128);
    for (auto _ : state) {
        FIBITMAP* bitmap = Texture_Bitmap(texture.data(), w, h);
        benchmark::DoNotOptimize(bitmap);
        std::vector<FIBITMAP*> one{bitmap};
        Free_Bitmaps(one);
    }
}

void BM_Raw_Depth_Bitmaps(benchmark::State& state) {
    std::vector<TVX_Frame_Data> frames;
    for (int s = 0; s < 4; ++s)
        frames.push_back(Make_Sensor(s, 640, 576));
    for (auto _ : state) {
        std::vector<FIBITMAP*> bitmaps = Raw_Depth_Bitmaps(frames, 1.0f);
        benchmark::DoNotOptimize(bitmaps.data());
        Free_Bitmaps(bitmaps);
    }
}

BENCHMARK(BM_Texture_Bitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_Depth_Bitmaps)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Hand_Over_All_Outputs)
    ->Args({1, 64, 48})
    ->Args({2, 320, 288})
    ->Args({4, 640, 576})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#include "ExportManagerBench.moc"
