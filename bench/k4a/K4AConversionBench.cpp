// Per-capture conversion of the Azure Kinect device class (NFOV unbinned depth, 1920 x 1080
// colour as BGRA or MJPG) next to the bare TurboJPEG decode of the same JPEG and a plain copy of
// the capture's bytes.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "Sensor_Kinect4Azure.h"

namespace {

constexpr int Depth_W = 640, Depth_H = 576, Color_W = 1920, Color_H = 1080;

// A camera-like colour image: smooth shading with fine texture, as JPEG compresses it.
std::vector<uint8_t> Scene_BGRA() {
    std::vector<uint8_t> bgra(size_t(Color_W) * Color_H * 4);
    for (int y = 0; y < Color_H; ++y) {
        for (int x = 0; x < Color_W; ++x) {
            uint8_t* p = &bgra[(size_t(y) * Color_W + x) * 4];
            const int texture = ((x * 7 + y * 13) % 23) * 3;
            p[0] = uint8_t(60 + (x * 120) / Color_W + texture);
            p[1] = uint8_t(80 + (y * 100) / Color_H + texture);
            p[2] = uint8_t(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
            p[3] = 255;
        }
    }
    return bgra;
}

std::vector<uint8_t> Encode_JPEG(const std::vector<uint8_t>& bgra) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, bgra.data(), Color_W, 0, Color_H, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 90, TJFLAG_FASTDCT);
    std::vector<uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

std::vector<uint16_t> Scene_Depth() {
    std::vector<uint16_t> depth(size_t(Depth_W) * Depth_H);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = uint16_t(i % 97 == 0 ? 0 : 800 + (i * 3) % 3000);
    return depth;
}

struct Images {
    std::vector<uint8_t> bgra = Scene_BGRA();
    std::vector<uint8_t> jpeg = Encode_JPEG(bgra);
    std::vector<uint16_t> depth = Scene_Depth();
};

// The sensor object wants an application object, as in the host.
void Ensure_Application() {
    static int argc = 1;
    static char name[] = "k4a_conversion_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

const Images& Shared_Images() {
    static const Images images;
    return images;
}

k4a_image_t Wrap(k4a_image_format_t format, int w, int h, int stride, const void* data, size_t size) {
    k4a_image_t image = nullptr;
    k4a_image_create_from_buffer(format, w, h, stride, static_cast<uint8_t*>(const_cast<void*>(data)), size, nullptr,
                                 nullptr, &image);
    return image;
}

}  // namespace

// The device class's conversions of one capture, as its device thread runs them (the frame
// handlers do nothing while the sensor is not active).
struct K4A_Conversion_Bench {
    static void Run(benchmark::State& state, k4a_image_format_t format) {
        Ensure_Application();
        const Images& images = Shared_Images();
        Sensor_Kinect4Azure sensor(0, 0, "bench", false);
        sensor.Set_Depth_Range(K4A_DEPTH_MODE_NFOV_UNBINNED);
        k4a_image_t color = format == K4A_IMAGE_FORMAT_COLOR_MJPG
                                ? Wrap(format, Color_W, Color_H, 0, images.jpeg.data(), images.jpeg.size())
                                : Wrap(format, Color_W, Color_H, Color_W * 4, images.bgra.data(), images.bgra.size());
        k4a_image_t depth = Wrap(K4A_IMAGE_FORMAT_DEPTH16, Depth_W, Depth_H, Depth_W * 2, images.depth.data(),
                                 images.depth.size() * 2);
        if (color == nullptr || depth == nullptr) state.SkipWithError("images not created");
        for (auto _ : state) {
            sensor.Convert_Color_Image(color, false);
            sensor.Convert_Depth_Image(depth);
            benchmark::DoNotOptimize(sensor.Color.RGB);
            benchmark::DoNotOptimize(sensor.Depth.RGB);
        }
        k4a_image_release(color);
        k4a_image_release(depth);
    }
};

namespace {

void BM_Conversion_BGRA(benchmark::State& state) { K4A_Conversion_Bench::Run(state, K4A_IMAGE_FORMAT_COLOR_BGRA32); }

void BM_Conversion_MJPG(benchmark::State& state) { K4A_Conversion_Bench::Run(state, K4A_IMAGE_FORMAT_COLOR_MJPG); }

// The same decode the MJPG conversion starts with, alone.
void BM_TurboJPEG_Decode(benchmark::State& state) {
    const Images& images = Shared_Images();
    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> rgb(size_t(Color_W) * Color_H * 3);
    for (auto _ : state) {
        tjDecompress2(decoder, images.jpeg.data(), (unsigned long)images.jpeg.size(), rgb.data(), Color_W, 0, Color_H,
                      TJPF_RGB, TJFLAG_FASTUPSAMPLE | TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
        benchmark::DoNotOptimize(rgb.data());
    }
    tjDestroy(decoder);
}

// A copy of the capture's bytes: BGRA colour and depth.
void BM_Memcpy(benchmark::State& state) {
    const Images& images = Shared_Images();
    std::vector<uint8_t> color(images.bgra.size());
    std::vector<uint16_t> depth(images.depth.size());
    for (auto _ : state) {
        std::memcpy(color.data(), images.bgra.data(), color.size());
        std::memcpy(depth.data(), images.depth.data(), depth.size() * 2);
        benchmark::DoNotOptimize(color.data());
        benchmark::DoNotOptimize(depth.data());
    }
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEG_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversion_BGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conversion_MJPG)->Unit(benchmark::kMillisecond);
