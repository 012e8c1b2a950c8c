#include "Exporter_PLY.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <emmintrin.h>
#include <omp.h>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "Export_File.h"
#include "Export_Log.h"
#include "Output_Settings.h"

namespace ply {
namespace {

// What every vertex record of one file carries.
struct Layout {
    bool uvs = false;
    bool colours = false;
};

std::string Header(bool ascii, std::size_t vertices, Layout layout, bool has_faces, std::size_t faces) {
    std::string h = "ply\n";
    h += ascii ? "format ascii 1.0\n" : "format binary_little_endian 1.0\n";
    h += "comment Exported from Tarnel VoxelScope v3\n";
    h += "comment ";
    h += Export_Maker_Comment;
    h += "\nelement vertex ";
    h += std::to_string(vertices);
    h += "\nproperty float x\nproperty float y\nproperty float z\n";
    if (layout.uvs)
        h += "property float texture_u\nproperty float texture_v\n";
    if (layout.colours)
        h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (has_faces) {
        h += "element face ";
        h += std::to_string(faces);
        h += "\nproperty list uchar int vertex_index\n";
    }
    h += "end_header\n";
    return h;
}

void Write_Header(Export_File& file, bool ascii, std::size_t vertices, Layout layout, bool has_faces,
                  std::size_t faces) {
    file.Put(Header(ascii, vertices, layout, has_faces, faces));
}

struct Vertex_Writer {
    Export_File& file;
    bool ascii;
    Layout layout;
    const Options& options;

    void Write(const float* xyz, const float* uv, const float* rgb) const {
        if (ascii)
            Write_Text(xyz, uv, rgb);
        else
            Write_Binary(xyz, uv, rgb);
    }

    void Flipped_UV(const float* uv, float out[2]) const {
        out[0] = options.flip_u ? 1.0f - uv[0] : uv[0];
        out[1] = options.flip_v ? 1.0f - uv[1] : uv[1];
    }

    void Write_Text(const float* xyz, const float* uv, const float* rgb) const {
        char* p = file.Reserve(256);
        p = Format_Fixed6(p, xyz[0]);
        *p++ = ' ';
        p = Format_Fixed6(p, xyz[1]);
        *p++ = ' ';
        p = Format_Fixed6(p, xyz[2]);
        if (layout.uvs) {
            float t[2];
            Flipped_UV(uv, t);
            *p++ = ' ';
            p = Format_Fixed6(p, t[0]);
            *p++ = ' ';
            p = Format_Fixed6(p, t[1]);
        }
        if (layout.colours) {
            for (int c = 0; c < 3; ++c) {
                *p++ = ' ';
                p = Format_Int(p, Colour_Byte(rgb[c]));
            }
        }
        *p++ = '\n';
        file.Commit(p);
    }

    void Write_Binary(const float* xyz, const float* uv, const float* rgb) const {
        char* p = file.Reserve(32);
        std::memcpy(p, xyz, 12);
        p += 12;
        if (layout.uvs) {
            float t[2];
            Flipped_UV(uv, t);
            std::memcpy(p, t, 8);
            p += 8;
        }
        if (layout.colours) {
            for (int c = 0; c < 3; ++c)
                *p++ = static_cast<char>(Colour_Byte(rgb[c]));
        }
        file.Commit(p);
    }
};

void Write_Faces(Export_File& file, const Export_Mesh& mesh, bool ascii) {
    const int corners = mesh.Corners();
    for (std::size_t f = 0; f < mesh.Face_Count(); ++f) {
        if (!mesh.Face_Is_Valid(f))
            continue;
        const std::int32_t* face = mesh.Face(f);
        if (ascii) {
            char* p = file.Reserve(128);
            *p++ = static_cast<char>('0' + corners);
            for (int c = 0; c < corners; ++c) {
                *p++ = ' ';
                p = Format_Int(p, face[c]);
            }
            *p++ = '\n';
            file.Commit(p);
        } else {
            file.Write_Value(static_cast<std::uint8_t>(corners));
            file.Write_Values(face, static_cast<std::size_t>(corners));
        }
    }
}

// Points per chunk of the binary write: a chunk goes to the file while its records are still
// in the cache.
constexpr std::size_t Binary_Chunk = 65536;

// Colour_Byte of each of `channels` channels into out, four at a time: the scale, then the
// clamp to [0, 255] (max before min sends NaN to 0), then truncation.
void Colour_Bytes(const float* rgb, std::size_t channels, std::uint8_t* out) {
    const __m128 scale = _mm_set1_ps(255.0f), zero = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= channels; i += 16) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(rgb + i + 4 * k), scale);
            q[k] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), scale));
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < channels; ++i)
        out[i] = static_cast<std::uint8_t>(Colour_Byte(rgb[i]));
}

// Points whose colour bytes are made at once.
constexpr std::size_t Colour_Batch = 256;

#if defined(__x86_64__)
// Byte shuffles that move four points (48 bytes of x, y, z) and their 12 colour bytes into
// four 15-byte records: masks[j][s] takes the bytes of record vector j (bytes 16j to 16j + 15
// of the records) that come from source vector s (the points' bytes 16s to 16s + 15 for s
// below 3, the colour bytes for s = 3); 0x80 leaves a byte to the other sources.
struct Record_Shuffles {
    alignas(16) std::uint8_t masks[4][4][16];
    constexpr Record_Shuffles() : masks{} {
        for (int o = 0; o < 64; ++o) {
            const int j = o / 16, b = o % 16;
            for (int source = 0; source < 4; ++source)
                masks[j][source][b] = 0x80;
            if (o >= 60)
                continue;
            const int k = o / 15, r = o % 15;
            const int from = r < 12 ? 12 * k + r : 48 + 3 * k + (r - 12);
            masks[j][from / 16][b] = static_cast<std::uint8_t>(from % 16);
        }
    }
};
constexpr Record_Shuffles Shuffles;

__attribute__((target("ssse3"))) inline __m128i Shuffled(__m128i bytes, int j, int source) {
    return _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(Shuffles.masks[j][source])));
}

// The records of four points with colours, 60 bytes from p on; reads 16 bytes of rgb.
__attribute__((target("ssse3"))) void Four_Coloured_Records(const float* xyz, const std::uint8_t* rgb, char* p) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xyz));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xyz + 4));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xyz + 8));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i r0 = _mm_or_si128(Shuffled(p0, 0, 0), Shuffled(c, 0, 3));
    const __m128i r1 = _mm_or_si128(_mm_or_si128(Shuffled(p0, 1, 0), Shuffled(p1, 1, 1)), Shuffled(c, 1, 3));
    const __m128i r2 = _mm_or_si128(_mm_or_si128(Shuffled(p1, 2, 1), Shuffled(p2, 2, 2)), Shuffled(c, 2, 3));
    const __m128i r3 = _mm_or_si128(Shuffled(p2, 3, 2), Shuffled(c, 3, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), r1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), r2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 48), r3);
    const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(r3, 8));
    std::memcpy(p + 56, &last, 4);
}

bool Has_Shuffles() {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

// True when four kept points' records can be made at once: a plain copy without colours, byte
// shuffles with them.
bool Four_Records_At_Once(Layout layout) {
#if defined(__x86_64__)
    return !layout.colours || Has_Shuffles();
#else
    return !layout.colours;
#endif
}

// The records of four kept points, from p on (Four_Records_At_Once holds).
inline void Four_Records(const float* xyz, const std::uint8_t* rgb, Layout layout, char* p) {
#if defined(__x86_64__)
    if (layout.colours) {
        Four_Coloured_Records(xyz, rgb, p);
        return;
    }
#else
    (void)rgb;
#endif
    std::memcpy(p, xyz, 48);
}

// Records of points [first, end) from p on; invalid points are left out unless every point is
// known to be valid. Returns the end of the records. Every point's record is written; the end
// moves past it only when the point is kept.
char* Binary_Records(const Export_Points& points, Layout layout, std::size_t first, std::size_t end,
                     bool all_valid, char* p) {
    const std::size_t record = layout.colours ? 15 : 12;
    std::uint8_t rgb[Colour_Batch * 3 + 4] = {};  // the shuffles read 4 bytes past the last colour
    const bool four_at_once = Four_Records_At_Once(layout);
    for (std::size_t from = first; from < end; from += Colour_Batch) {
        const std::size_t to = std::min(end, from + Colour_Batch);
        if (layout.colours)
            Colour_Bytes(points.colours[from], (to - from) * 3, rgb);
        for (std::size_t i = from; i < to; i += 4) {
            const std::size_t n = std::min<std::size_t>(4, to - i);
            int valid = 0xf;
            if (!all_valid && n == 4)
                valid = Four_Valid_Points_3D(points.points[i]);
            else if (!all_valid)
                for (std::size_t k = 0; k < n; ++k)
                    valid &= Export_Point_Is_Valid(points.points[i + k]) ? 0xf : ~(1 << k);
            if (four_at_once && n == 4 && valid == 0xf) {
                Four_Records(points.points[i], rgb + (i - from) * 3, layout, p);
                p += 4 * record;
                continue;
            }
            for (std::size_t k = 0; k < n; ++k) {
                std::memcpy(p, points.points[i + k], 12);
                if (layout.colours)
                    std::memcpy(p + 12, rgb + (i + k - from) * 3, 3);
                p += (valid >> k & 1) ? record : 0;
            }
        }
    }
    return p;
}

// Records of chunk k in the body buffer, each chunk at the place it has when all points are
// valid; ends[k] is how many bytes it holds.
struct Chunk_Records {
    const Export_Points& points;
    Layout layout;
    std::size_t record;
    char* body;
    std::vector<std::size_t>& ends;

    std::size_t First(std::size_t k) const { return k * Binary_Chunk; }
    std::size_t End(std::size_t k) const { return std::min(points.points.size, First(k) + Binary_Chunk); }
    char* Begin(std::size_t k) const { return body + First(k) * record; }
    void Make(std::size_t k) const {
        ends[k] = static_cast<std::size_t>(Binary_Records(points, layout, First(k), End(k), false, Begin(k)) - Begin(k));
    }
    std::size_t Made_Points(std::size_t k) const { return ends[k] / record; }
};

// Which chunks the encoding threads took (from the front, one after the other) and made.
class Chunk_Claims {
public:
    explicit Chunk_Claims(std::size_t count) : made_(count, false), count_(count) {}

    std::size_t Take() {
        std::lock_guard<std::mutex> hold(lock_);
        return next_ < count_ ? next_++ : count_;
    }
    void Made(std::size_t k) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            made_[k] = true;
        }
        changed_.notify_all();
    }
    void Wait_Made(std::size_t k) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return bool(made_[k]); });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> made_;
    std::size_t count_, next_ = 0;
};

// Smallest count with as many digits as n (1 for n below 10).
std::size_t Lowest_Of_Same_Digits(std::size_t n) {
    std::size_t lowest = 1;
    while (n >= 10) {
        n /= 10;
        lowest *= 10;
    }
    return lowest;
}

// Chunks [from, to) as made, one after the other.
void Write_Made_Chunks(Export_File& file, const Chunk_Records& chunks, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        file.Write_Unbuffered(chunks.Begin(k), chunks.ends[k]);
}

// The chunks in order as they are made, after the header with the count of their valid
// points. As soon as the chunks made so far hold as many valid points as give the count all
// its digits, the header's length is known: the chunks go to the file from there on, and the
// header is written before them at the end. Otherwise every chunk is waited for first. The
// file's bytes are those of one pass in order.
void Write_Chunks_In_Order(Export_File& file, const Chunk_Records& chunks, std::size_t count, Chunk_Claims& claims) {
    const std::size_t n = chunks.points.points.size;
    const std::int64_t start = file.Position();
    const std::size_t header_length = Header(false, n, chunks.layout, false, 0).size();
    const std::size_t enough = Lowest_Of_Same_Digits(n);
    std::size_t valid = 0;
    bool placed = false;  // the chunks go after a header of header_length bytes
    for (std::size_t k = 0; k < count; ++k) {
        claims.Wait_Made(k);
        valid += chunks.Made_Points(k);
        if (!placed && valid >= enough) {
            placed = true;
            file.Seek(start + std::int64_t(header_length));
            Write_Made_Chunks(file, chunks, 0, k);
        }
        if (placed)
            Write_Made_Chunks(file, chunks, k, k + 1);
    }
    if (placed) {
        const std::int64_t end = file.Position();
        file.Seek(start);
        Write_Header(file, false, valid, chunks.layout, false, 0);
        file.Seek(end);
        return;
    }
    Write_Header(file, false, valid, chunks.layout, false, 0);
    Write_Made_Chunks(file, chunks, 0, count);
}

// The records of the points, made chunk by chunk on the team's other threads while the
// exporter's thread writes them in order.
void Write_Chunks_Made_Alongside(Export_File& file, const Chunk_Records& chunks, std::size_t count) {
    Chunk_Claims claims(count);
#pragma omp parallel num_threads(std::min(3, omp_get_max_threads()))
    {
        if (omp_get_num_threads() < 2) {
            Write_Header(file, false, Count_Valid_Points(chunks.points.points), chunks.layout, false, 0);
            for (std::size_t k = 0; k < count; ++k) {
                chunks.Make(k);
                file.Write_Unbuffered(chunks.Begin(k), chunks.ends[k]);
            }
        } else if (omp_get_thread_num() != 0) {
            for (std::size_t k; (k = claims.Take()) < count;) {
                chunks.Make(k);
                claims.Made(k);
            }
        } else {
            Write_Chunks_In_Order(file, chunks, count, claims);
        }
    }
}

// Binary points: a header with the count of valid points, then their records, chunk by chunk.
void Write_Binary_Points(Export_File& file, const Export_Points& points, Layout layout) {
    const std::size_t n = points.points.size;
    const std::size_t record = layout.colours ? 15 : 12;
    const std::size_t count = (n + Binary_Chunk - 1) / Binary_Chunk;
    if (count < 2 || omp_get_max_threads() < 2) {
        const std::size_t valid = Count_Valid_Points(points.points);
        Write_Header(file, false, valid, layout, false, 0);
        for (std::size_t first = 0; first < n; first += Binary_Chunk) {
            const std::size_t end = std::min(n, first + Binary_Chunk);
            file.Commit(Binary_Records(points, layout, first, end, valid == n, file.Reserve((end - first) * record)));
        }
        return;
    }
    // The thread's body buffer is kept for its next file, which is about the same size.
    thread_local std::vector<char> body;
    if (body.size() < n * record)
        body.resize(n * record);
    std::vector<std::size_t> ends(count, 0);
    Write_Chunks_Made_Alongside(file, {points, layout, record, body.data(), ends}, count);
}

}  // namespace

void Write_Mesh(Export_File& file, const Export_Mesh& mesh, const Options& options) {
    const std::size_t n = mesh.vertices.size;
    Layout layout;
    layout.uvs = options.texture_coordinates && n > 0 && mesh.uvs.size >= n;
    layout.colours = options.colours && n > 0 && mesh.colours.size >= n;

    std::size_t faces = 0;
    for (std::size_t f = 0; f < mesh.Face_Count(); ++f)
        faces += mesh.Face_Is_Valid(f) ? 1 : 0;

    Write_Header(file, options.ascii, n, layout, true, faces);
    const Vertex_Writer writer{file, options.ascii, layout, options};
    for (std::size_t i = 0; i < n; ++i)
        writer.Write(mesh.vertices[i], layout.uvs ? mesh.uvs[i] : nullptr, layout.colours ? mesh.colours[i] : nullptr);
    Write_Faces(file, mesh, options.ascii);
}

void Write_Points(Export_File& file, const Export_Points& points, const Options& options) {
    const std::size_t n = points.points.size;
    Layout layout;
    layout.colours = options.colours && n > 0 && points.colours.size >= n;
    if (!options.ascii) {
        Write_Binary_Points(file, points, layout);
        return;
    }

    Write_Header(file, options.ascii, Count_Valid_Points(points.points), layout, false, 0);
    const Vertex_Writer writer{file, options.ascii, layout, options};
    for (std::size_t i = 0; i < n; ++i) {
        if (Export_Point_Is_Valid(points.points[i]))
            writer.Write(points.points[i], nullptr, layout.colours ? points.colours[i] : nullptr);
    }
}

}  // namespace ply

Exporter_PLY::Exporter_PLY(QObject* parent) : Exporter_Base(parent) {}

void Exporter_PLY::Set_Settings(const QString& folder, const Output_Settings& settings, bool mesh) {
    Output_Folder = folder;
    Base_Name = settings.Output_Filename;
    Mesh = mesh;
    if (mesh) {
        ASCII = !settings.Geom_PLY_Binary;
        Write_UVs = settings.Geom_PLY_Texture == 1;
        Write_Colors = settings.Geom_PLY_Texture == 2;
    } else {
        ASCII = !settings.Point_PLY_Binary;
        Write_UVs = false;
        Write_Colors = settings.Point_PLY_Colors;
    }
}

bool Exporter_PLY::Export_Frame(Fused_Data data) {
    return Answer(Mesh ? Write_Mesh_File(data) : Write_Point_File(data));
}

bool Exporter_PLY::Write_Mesh_File(const Fused_Data& data) {
    if (Output_Folder.isEmpty() || data.Mesh_Vertices.empty())
        return false;
    const QString path = Frame_File_Path(Output_Folder, Base_Name, data.Frame_Number, QStringLiteral("ply"));
    Export_File file;
    if (!Open_Export_File(file, path, "PLY"))
        return false;
    ply::Write_Mesh(file, Mesh_Of(data), {ASCII, Write_UVs, Write_Colors, Flip_U, Flip_V});
    if (!Finish_Export_File(file, "PLY"))
        return false;
    Log_Saved("PLY Mesh", path);
    return true;
}

bool Exporter_PLY::Write_Point_File(const Fused_Data& data) {
    if (Output_Folder.isEmpty() || data.Points.empty())
        return false;
    const QString path = Frame_File_Path(Output_Folder, Base_Name, data.Frame_Number, QStringLiteral("ply"));
    Export_File file;
    if (!Open_Export_File(file, path, "PLY"))
        return false;
    ply::Write_Points(file, Points_Of(data), {ASCII, false, Write_Colors, Flip_U, Flip_V});
    if (!Finish_Export_File(file, "PLY"))
        return false;
    Log_Saved("PLY Points", path);
    return true;
}
