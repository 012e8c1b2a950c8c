// Frame slots filled again and again: a reused slot holds exactly what a fresh reader
// loads for the same frame, whatever the frames and load options before it left there.
#include "Half_Float.h"
#include "TVX_Reader_Test_Util.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tvx_test;

namespace {

constexpr int W = 16, H = 12, N = W * H;
constexpr int CW = 31, CH = 17;  // a pixel count that is not a multiple of four
constexpr int Frames = 4;

std::vector<uint8_t> Frame_RGBA(int frame) {
    std::vector<uint8_t> rgba(size_t(CW) * CH * 4);
    for (int y = 0; y < CH; ++y)
        for (int x = 0; x < CW; ++x) {
            uint8_t* p = &rgba[(size_t(y) * CW + x) * 4];
            p[0] = uint8_t(20 + 7 * x + 40 * frame);
            p[1] = uint8_t(30 + 11 * y);
            p[2] = uint8_t((x * y + 60 * frame) & 0xFF);
            p[3] = uint8_t(200 + frame);
        }
    return rgba;
}

std::vector<uint8_t> Jpeg_Of(const std::vector<uint8_t>& rgba) {
    return Rgba_Jpeg(rgba, CW, CH, TJSAMP_420, 90);
}

// Frame 0 and 3 are whole surfaces; frame 1 mixes valid cells with empty, too near and
// non-finite ones; frame 2 is empty.
std::vector<float> Frame_Distances(int frame) {
    std::vector<float> d(N);
    for (int i = 0; i < N; ++i) d[size_t(i)] = 1.0f + 0.01f * float(i % W) + 0.5f * float(frame);
    if (frame == 1)
        for (int i = 0; i < N; i += 3) {
            const float invalid[4] = {0.0f, 0.001f, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity()};
            d[size_t(i)] = invalid[(i / 3) % 4];
        }
    if (frame == 2) std::fill(d.begin(), d.end(), 0.0f);
    return d;
}

struct Form {
    int version;
    bool f16;
    bool jpeg;  // else QuickLZ RGBA colour
};

std::vector<uint8_t> Take_Of(const Form& form) {
    Take_Header header = Grid_Header(form.version, W, H);
    Take_Builder take(header);
    for (int f = 0; f < Frames; ++f) {
        take.Begin_Frame(f);
        const double t = 1.0 + f / 30.0;
        if (form.jpeg)
            take.Color_Jpeg(t, CW, CH, Jpeg_Of(Frame_RGBA(f)));
        else
            take.Color_Raw(t, CW, CH, Frame_RGBA(f), true);
        const std::vector<float> d = Frame_Distances(f);
        if (form.version == 2)
            take.Points_v2(t, W, H, d, true);
        else if (form.version <= 5)
            take.Points_v4(t, W, H, d, form.f16, true, nullptr);
        else
            take.Points_v6(t, W, H, d, form.f16, nullptr, nullptr);
        take.Empty_Records();
        take.End_Frame();
    }
    return take.Finish();
}

// 0: points and colour only; 1: depth image and normals too; 2: the clip filters (which
// fill holes, texture coordinates included).
constexpr int Option_Sets = 3;

void Set_Options(TVX_Reader& reader, int options) {
    reader.load_options.build_depth_image = options == 1;
    reader.load_options.normals = options == 1;
    reader.load_options.filters_on = options == 2;
}

// Opens a take with the given options (Open switches the filters off).
int Open_With(TVX_Reader& reader, const std::vector<uint8_t>& bytes, int options) {
    const int result = Open(reader, bytes);
    Set_Options(reader, options);
    return result;
}

template <typename T>
void Expect_Same_Bytes(const TVX_Buffer<T>& expected, const TVX_Buffer<T>& got, const char* what, int load) {
    ASSERT_EQ(expected.size(), got.size()) << what << ", load " << load;
    if (expected.size() > 0) {
        EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), expected.byte_size())) << what << ", load " << load;
    }
}

}  // namespace

TEST(TVXReaderSlotReuse, AReusedSlotHoldsWhatAFreshReaderLoads) {
    const Form forms[] = {{9, true, true}, {6, false, true}, {4, true, true}, {2, false, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE("version " + std::to_string(form.version));
        const std::vector<uint8_t> bytes = Take_Of(form);
        TVX_Reader reused;
        ASSERT_EQ(0, Open_With(reused, bytes, 1));
        // Every slot is filled several times; the first loads build depth images and normals,
        // the next ones run the clip filters, the last ones neither, so that frames land in
        // buffers that an earlier frame filled otherwise.
        // What a fresh reader loads, per frame and options: the first frame loaded after opening.
        std::vector<TVX_Frame_Data> fresh_frames[Option_Sets];
        for (int options = 0; options < Option_Sets; ++options)
            for (int f = 0; f < Frames; ++f) {
                TVX_Reader fresh;
                ASSERT_EQ(0, Open_With(fresh, bytes, options));
                TVX_Frame_Data copy = Load(fresh, unsigned(f));
                copy.Detach_Buffers();
                fresh_frames[options].push_back(copy);
            }
        const int loads = 3 * TVX_Reader::Slot_Count;
        for (int load = 0; load < loads; ++load) {
            const int options = load < loads / 3 ? 1 : load < 2 * loads / 3 ? 2 : 0;
            const unsigned frame = unsigned(load % Frames);
            Set_Options(reused, options);
            int slot = -1;
            ASSERT_EQ(0, reused.Load_Frame(frame, true, slot, false));
            const TVX_Frame_Data& got = reused.Slot(slot);
            const TVX_Frame_Data& expected = fresh_frames[options][frame];

            Expect_Same_Bytes(expected.points, got.points, "points", load);
            Expect_Same_Bytes(expected.depth_image, got.depth_image, "depth image", load);
            Expect_Same_Bytes(expected.normals, got.normals, "normals", load);
            Expect_Same_Bytes(expected.uvs, got.uvs, "uvs", load);
            Expect_Same_Bytes(expected.color_rgba, got.color_rgba, "4-byte colour", load);
            Expect_Same_Bytes(expected.color_rgb, got.color_rgb, "3-byte colour", load);
            Expect_Same_Bytes(expected.color_copy, got.color_copy, "colour copy", load);
            reused.Mark_Frame_Used(slot);
        }
    }
}

TEST(TVXReaderSlotReuse, EmptyCellsStayEmptyAndTheColourImagesFollowTheDecodedPixels) {
    const std::vector<uint8_t> bytes = Take_Of({9, true, true});
    TVX_Reader reader;
    ASSERT_EQ(0, Open_With(reader, bytes, 0));
    for (int round = 0; round < 2 * TVX_Reader::Slot_Count; ++round) {
        const unsigned frame = unsigned(round % Frames);
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(frame, true, slot, false));
        const TVX_Frame_Data& f = reader.Slot(slot);
        const std::vector<float> d = Frame_Distances(int(frame));
        for (int i = 0; i < N; ++i) {
            const bool valid = std::isfinite(d[size_t(i)]) && d[size_t(i)] > 0.01f;
            if (valid) {
                ASSERT_NE(0.0f, f.points[size_t(i) * 3 + 2]) << "frame " << frame << " cell " << i;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(0.0f, f.points[size_t(i) * 3 + size_t(k)]) << "frame " << frame << " cell " << i;
        }
        for (size_t i = 0; i < f.depth_image.size(); ++i) ASSERT_EQ(0.0f, f.depth_image[i]) << "frame " << frame;
        for (size_t i = 0; i < f.normals.size(); ++i) ASSERT_EQ(0.0f, f.normals[i]) << "frame " << frame;
        const size_t pixels = size_t(CW) * CH;
        ASSERT_EQ(pixels * 4, f.color_rgba.size());
        ASSERT_EQ(pixels * 3, f.color_rgb.size());
        ASSERT_EQ(pixels * 3, f.color_copy.size());
        for (size_t p = 0; p < pixels; ++p)
            for (size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(f.color_rgba[p * 4 + c], f.color_rgb[p * 3 + c]) << "pixel " << p;
                ASSERT_EQ(f.color_rgb[p * 3 + c], f.color_copy[p * 3 + c]) << "pixel " << p;
            }
        reader.Mark_Frame_Used(slot);
    }
}

// Version-6 frames store each texture coordinate component whole or leave it out (no
// InitUVs table here, so a component "from the table" is left out too); a component left
// out is the default table (column / width, row / height) in whatever slot the frame lands.
TEST(TVXReaderSlotReuse, TextureCoordinateComponentsAFrameLeavesOutHoldTheDefaultTable) {
    std::vector<float> u(N), v(N);
    for (int i = 0; i < N; ++i) {
        u[size_t(i)] = 0.25f + 0.001f * float(i);
        v[size_t(i)] = 0.75f - 0.001f * float(i);
    }
    struct Stored {
        bool u, v;
    };
    // Both, none, u only, v only.
    const Stored stored[Frames] = {{true, true}, {false, false}, {true, false}, {false, true}};
    Take_Header header = Grid_Header(9, W, H);
    Take_Builder take(header);
    for (int f = 0; f < Frames; ++f) {
        take.Begin_Frame(f);
        const double t = 1.0 + f / 30.0;
        take.Color_Jpeg(t, CW, CH, Jpeg_Of(Frame_RGBA(f)));
        const bool any = stored[f].u || stored[f].v;
        take.Points_v6(t, W, H, Frame_Distances(0), false, any ? &u : nullptr, any ? &v : nullptr,
                       any && !stored[f].u, any && !stored[f].v);
        take.Empty_Records();
        take.End_Frame();
    }
    const std::vector<uint8_t> bytes = take.Finish();

    TVX_Reader reader;
    ASSERT_EQ(0, Open_With(reader, bytes, 0));
    for (int load = 0; load < 3 * TVX_Reader::Slot_Count; ++load) {
        const int frame = load % Frames;
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(frame), true, slot, false));
        const TVX_Frame_Data& got = reader.Slot(slot);
        ASSERT_EQ(size_t(N) * 2, got.uvs.size());
        for (int i = 0; i < N; ++i) {
            const float default_u = float(i % W) / float(W), default_v = float(i / W) / float(H);
            ASSERT_EQ(stored[frame].u ? u[size_t(i)] : default_u, got.uvs[size_t(i) * 2])
                << "u, frame " << frame << ", load " << load << ", cell " << i;
            ASSERT_EQ(stored[frame].v ? v[size_t(i)] : default_v, got.uvs[size_t(i) * 2 + 1])
                << "v, frame " << frame << ", load " << load << ", cell " << i;
        }
        reader.Mark_Frame_Used(slot);
    }
}

// A depth image is not cleared before a reading that rewrites it; when that reading fails
// (here a distance block larger than the file), the slot's depth image from an earlier
// frame must not survive.
TEST(TVXReaderSlotReuse, AFailedPointsReadingLeavesAnEmptyDepthImage) {
    Take_Header header = Grid_Header(9, W, H);
    Take_Builder take(header);
    take.Begin_Frame(0);
    take.Points_v6(1.0, W, H, Frame_Distances(0), true, nullptr, nullptr);
    take.Empty_Records();
    take.End_Frame();
    take.Begin_Frame(1);
    take.Points_Head(1.1, 1, 5, W, H, 1, N);
    take.w.u8(0).u8(0).u8(0).u64(uint64_t(1) << 40);
    take.End_Frame();
    const std::vector<uint8_t> bytes = take.Finish();

    TVX_Reader reader;
    ASSERT_EQ(0, Open_With(reader, bytes, 1));
    for (int load = 0; load < 2 * TVX_Reader::Slot_Count; ++load) {
        const unsigned frame = load < TVX_Reader::Slot_Count ? 0 : 1;
        int slot = -1;
        const int result = reader.Load_Frame(frame, true, slot, false);
        ASSERT_TRUE(slot >= 0 && slot < TVX_Reader::Slot_Count);
        const TVX_Frame_Data& f = reader.Slot(slot);
        ASSERT_EQ(size_t(N), f.depth_image.size());
        if (frame == 0) {
            ASSERT_EQ(0, result);
            EXPECT_NE(0.0f, f.depth_image[5]) << "load " << load;
        } else {
            for (size_t i = 0; i < f.depth_image.size(); ++i) ASSERT_EQ(0.0f, f.depth_image[i]) << "load " << load;
        }
        reader.Mark_Frame_Used(slot);
    }
}

// The 3-byte copy is the image as read: a green screen that despills the 3-byte image in
// place leaves the copy as decoded, in every slot and in copies of frames loaded before.
TEST(TVXReaderSlotReuse, TheColourCopyKeepsTheImageAsReadWhenTheGreenScreenDespills) {
    const Form forms[] = {{9, true, true}, {2, false, false}};
    const int despills[] = {0, 40};
    const size_t pixels = size_t(CW) * CH;
    for (const Form& form : forms)
        for (const int despill : despills) {
            SCOPED_TRACE("version " + std::to_string(form.version) + ", despill " + std::to_string(despill));
            TVX_Reader reader;
            ASSERT_EQ(0, Open_With(reader, Take_Of(form), 0));
            reader.clip_settings.green_screen_on = 1;
            reader.clip_settings.despill_percent = despill;
            TVX_Frame_Data held;
            std::vector<uint8_t> held_rgb, held_copy;
            for (int load = 0; load < 2 * TVX_Reader::Slot_Count + 1; ++load) {
                const unsigned frame = unsigned(load % Frames);
                int slot = -1;
                ASSERT_EQ(0, reader.Load_Frame(frame, true, slot, false));
                const TVX_Frame_Data& f = reader.Slot(slot);
                ASSERT_EQ(pixels * 4, f.color_rgba.size());
                ASSERT_EQ(pixels * 3, f.color_rgb.size());
                ASSERT_EQ(pixels * 3, f.color_copy.size());
                size_t despilled = 0;
                for (size_t p = 0; p < pixels; ++p)
                    for (size_t c = 0; c < 3; ++c) {
                        ASSERT_EQ(f.color_rgba[p * 4 + c], f.color_copy[p * 3 + c]) << "load " << load << " pixel " << p;
                        despilled += f.color_rgb[p * 3 + c] != f.color_copy[p * 3 + c];
                    }
                EXPECT_EQ(despill > 0, despilled > 0) << "load " << load;
                if (load == 1) {
                    held = reader.Get_Newest_Frame();
                    held_rgb.assign(held.color_rgb.data(), held.color_rgb.data() + held.color_rgb.size());
                    held_copy.assign(held.color_copy.data(), held.color_copy.data() + held.color_copy.size());
                }
                reader.Mark_Frame_Used(slot);
            }
            // the slot of the held frame has been loaded again since
            ASSERT_EQ(held_rgb.size(), held.color_rgb.size());
            EXPECT_EQ(0, std::memcmp(held_rgb.data(), held.color_rgb.data(), held_rgb.size()));
            ASSERT_EQ(held_copy.size(), held.color_copy.size());
            EXPECT_EQ(0, std::memcmp(held_copy.data(), held.color_copy.data(), held_copy.size()));
        }
}

// A stored texture coordinate component whose block is larger than the grid is passed over:
// that component is the default table, the other one holds its stored values, in binary16
// and in floats, whichever of the two is refused.
TEST(TVXReaderSlotReuse, AnOversizedTextureCoordinateComponentIsTheDefaultTable) {
    std::vector<float> u(N), v(N), oversized(size_t(N) * 2, 0.5f);
    for (int i = 0; i < N; ++i) {
        u[size_t(i)] = 0.25f + 0.001f * float(i);
        v[size_t(i)] = 0.75f - 0.001f * float(i);
    }
    struct Row {
        bool f16;
        bool u_refused, v_refused;
    };
    const Row rows[] = {{false, true, false}, {false, false, true}, {false, false, false},
                        {true, true, false},  {true, false, true},  {true, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.f16 ? "binary16" : "floats") + (row.u_refused ? ", u refused" : "") +
                     (row.v_refused ? ", v refused" : ""));
        Take_Header header = Grid_Header(9, W, H);
        Take_Builder take(header);
        take.Begin_Frame(0);
        take.Points_v6(1.0, W, H, Frame_Distances(0), row.f16, row.u_refused ? &oversized : &u,
                       row.v_refused ? &oversized : &v);
        take.Empty_Records();
        take.End_Frame();
        TVX_Reader reader;
        ASSERT_EQ(0, Open_With(reader, take.Finish(), 0));
        for (int load = 0; load < 2; ++load) {
            int slot = -1;
            ASSERT_EQ(0, reader.Load_Frame(0, true, slot, false));
            const TVX_Frame_Data& got = reader.Slot(slot);
            ASSERT_EQ(size_t(N) * 2, got.uvs.size());
            for (int i = 0; i < N; ++i) {
                const float default_u = float(i % W) / float(W), default_v = float(i / W) / float(H);
                const float stored_u = row.f16 ? Half_To_Float(Half(u[size_t(i)])) : u[size_t(i)];
                const float stored_v = row.f16 ? Half_To_Float(Half(v[size_t(i)])) : v[size_t(i)];
                ASSERT_EQ(row.u_refused ? default_u : stored_u, got.uvs[size_t(i) * 2]) << "u, cell " << i;
                ASSERT_EQ(row.v_refused ? default_v : stored_v, got.uvs[size_t(i) * 2 + 1]) << "v, cell " << i;
            }
            reader.Mark_Frame_Used(slot);
        }
    }
}
