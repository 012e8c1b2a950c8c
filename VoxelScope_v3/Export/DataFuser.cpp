#include "DataFuser.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxTextureSide = std::numeric_limits<uint16_t>::max();

bool Has_Color_Pixels(const TVX_Frame_Data& f) {
    const size_t pixels = f.color_pixel_count();
    return pixels > 0 && ((f.color_rgb && f.color_rgb.size() >= pixels * 3) ||
                          (f.color_rgba && f.color_rgba.size() >= pixels * 4));
}

// Copies a sensor's colour image as a band of the canvas at row_offset, column 0; the rest of
// the band's rows (right of a narrower image) is black.
void Copy_Band(const TVX_Frame_Data& f, unsigned char* canvas, int canvas_width, int row_offset) {
    const int w = f.color_width, h = f.color_height;
    const size_t canvas_stride = size_t(canvas_width) * 3;
    const bool rgb = f.color_rgb && f.color_rgb.size() >= f.color_pixel_count() * 3;
    for (int y = 0; y < h; ++y) {
        unsigned char* dst = canvas + size_t(row_offset + y) * canvas_stride;
        std::memset(dst + size_t(w) * 3, 0, canvas_stride - size_t(w) * 3);
        if (rgb) {
            std::memcpy(dst, f.color_rgb.data() + size_t(y) * w * 3, size_t(w) * 3);
        } else {
            const unsigned char* src = f.color_rgba.data() + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
    }
}

// Texture coordinate of sensor coordinate (s, t) in the stacked canvas; (0, 0) when not finite.
inline cml::vector2f Canvas_UV(float s, float t, float color_w, float color_h, float row_offset,
                               float canvas_w, float canvas_h) {
    const float u = color_w * s / canvas_w;
    const float v = (color_h * t + row_offset) / canvas_h;
    if (!std::isfinite(u) || !std::isfinite(v))
        return cml::vector2f(0.0f, 0.0f);
    return cml::vector2f(u, v);
}

// The texel under (u, v) as colours in 0..1; black unless 0 < u < 1 and 0 < v < 1.
inline cml::vector3f Sample_Texel(const cml::vector2f& uv, const unsigned char* texture, int width,
                                  int height) {
    const float u = uv[0], v = uv[1];
    if (!(u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f))
        return cml::vector3f(0.0f, 0.0f, 0.0f);
    const int col = std::min(int(u * float(width)), width - 1);
    const int row = std::min(int(v * float(height)), height - 1);
    const unsigned char* p = texture + (size_t(row) * size_t(width) + size_t(col)) * 3;
    constexpr float k = 0.003921569f;
    return cml::vector3f(float(p[0]) * k, float(p[1]) * k, float(p[2]) * k);
}

}  // namespace

DataFuser::DataFuser() : QObject(nullptr) {}

DataFuser::~DataFuser() = default;

void DataFuser::Set_Texture_Size(const QVector<int>& widths, const QVector<int>& heights) {
    int width = 0;
    for (int w : widths)
        width = std::max(width, w);
    long long height = 0;
    for (int h : heights)
        height += std::max(h, 0);
    m_canvas_width = width;
    m_canvas_height = int(std::min<long long>(height, std::numeric_limits<int>::max()));
}

Fused_Data DataFuser::Fuse_Data(int frame_number, const std::vector<TVX_Frame_Data>& frames, float scale,
                                bool points, bool mesh, bool texture, bool vertex_colors) {
    Fuse_Frame(frame_number, frames, scale, points, mesh, texture, vertex_colors);
    emit On_Data_Fusing_Done(m_fused);
    return m_fused;
}

void DataFuser::Fuse_Frame(int frame_number, const std::vector<TVX_Frame_Data>& frames, float scale, bool points,
                           bool mesh, bool texture, bool vertex_colors) {
    m_fused.Frame_Number = frame_number;
    if (texture)
        Stack_Textures(frames);
    // The points' colours come with the points when no mesh solver bakes a texture of its own
    // after them: one pass instead of a second over the points' texture coordinates.
    const bool colours_with_points =
        points && vertex_colors && m_fused.Texture && !(mesh && m_meshing.Mesh_Fusion_Algorithm != 0);
    // Lists of steps that do not run are emptied, so no output sees an earlier frame's data.
    if (points) {
        Fuse_Points(frames, scale, colours_with_points);
    } else {
        m_fused.Points.clear();
        m_fused.Point_UVs.clear();
    }
    if (mesh)
        Build_Mesh(frames, scale);
    else
        Clear_Mesh();
    if (vertex_colors && m_fused.Texture) {
        Sample_Colors(!colours_with_points);
    } else {
        m_fused.Point_Colors.clear();
        m_fused.Vertex_Colors.clear();
    }
}

namespace {

// Factor of the stacked texture: the scale, shrunk until both sides fit in 16 bits.
double Texture_Factor(float scale, int width, long long height) {
    double factor = (std::isfinite(scale) && scale > 0.0f) ? scale : 1.0;
    if (width > 0 && height > 0)
        factor = std::min({factor, double(kMaxTextureSide) / width, double(kMaxTextureSide) / double(height)});
    return factor;
}

}  // namespace

std::uint64_t DataFuser::Texture_Bytes(float scale) const {
    const int width = m_canvas_width;
    const long long height = m_canvas_height;
    if (width <= 0 || height <= 0)
        return 0;
    const double factor = Texture_Factor(scale, width, height);
    const std::uint64_t tex_w = std::uint64_t(std::max(1L, std::lround(width * factor)));
    const std::uint64_t tex_h = std::uint64_t(std::max(1L, std::lround(double(height) * factor)));
    std::uint64_t bytes = tex_w * tex_h * 3;
    if (factor != 1.0)
        bytes += std::uint64_t(width) * std::uint64_t(height) * 3;
    return bytes;
}

unsigned char* DataFuser::Allocate_Texture(int width, int height) {
    width = std::clamp(width, 0, kMaxTextureSide);
    height = std::clamp(height, 0, kMaxTextureSide);
    if (width == 0 || height == 0)
        width = height = 0;
    if (width != m_fused.Texture_Width || height != m_fused.Texture_Height || !m_fused.Texture) {
        // Forget the old buffer first: when the new one cannot be had, nothing points at freed memory.
        m_fused.Texture = nullptr;
        m_fused.Texture_Width = m_fused.Texture_Height = 0;
        std::vector<unsigned char>().swap(m_texture);
        m_texture.resize(size_t(width) * size_t(height) * 3);
    }
    m_fused.Texture = m_texture.empty() ? nullptr : m_texture.data();
    m_fused.Texture_Width = uint16_t(width);
    m_fused.Texture_Height = uint16_t(height);
    return m_fused.Texture;
}

void DataFuser::Stack_Textures(const std::vector<TVX_Frame_Data>& frames) {
    if (std::none_of(frames.begin(), frames.end(), Has_Color_Pixels)) {
        // Canvas and texture keep their size; no frame's pixels pass for this one's.
        std::fill(m_texture.begin(), m_texture.end(), 0);
        return;
    }
    int width = 0;
    long long height = 0;
    for (const TVX_Frame_Data& f : frames)
        if (f.active) {
            width = std::max(width, int(f.color_width));
            height += f.color_height;
        }
    m_canvas_width = width;
    m_canvas_height = int(std::min<long long>(height, std::numeric_limits<int>::max()));

    // The stored size is 16 bits per side: shrink the factor until the texture fits.
    const double factor = Texture_Factor(m_texture_scale, width, height);
    const int tex_w = width > 0 ? std::max(1, int(std::lround(width * factor))) : 0;
    const int tex_h = height > 0 ? std::max(1, int(std::lround(double(height) * factor))) : 0;
    const bool resize = factor != 1.0 && width > 0 && height > 0;

    // Without a resize the bands go straight into the texture buffer.
    cv::Mat canvas;
    unsigned char* bands;
    if (resize) {
        canvas = cv::Mat::zeros(int(height), width, CV_8UC3);
        bands = canvas.data;
    } else {
        Allocate_Texture(tex_w, tex_h);
        bands = m_fused.Texture;
    }
    // Every row belongs to one band, so the bands clear the canvas as they go. A sensor with
    // a colour size but no pixels keeps its (black) band, as its texture coordinates expect.
    int row_offset = 0;
    for (const TVX_Frame_Data& f : frames) {
        if (!f.active)
            continue;
        if (bands && Has_Color_Pixels(f))
            Copy_Band(f, bands, width, row_offset);
        else if (bands)
            std::memset(bands + size_t(row_offset) * size_t(width) * 3, 0,
                        size_t(f.color_height) * size_t(width) * 3);
        row_offset += f.color_height;
    }
    if (resize) {
        Allocate_Texture(tex_w, tex_h);
        cv::Mat target(tex_h, tex_w, CV_8UC3, m_fused.Texture);
        cv::resize(canvas, target, target.size(), 0, 0, cv::INTER_CUBIC);
    }
}

namespace {

// Cells per block of the point fusion: each block counts its valid points, then writes them
// at the sum of the counts of the blocks before it, so blocks run on several threads and the
// points keep the order of one pass over the sensors.
constexpr size_t kFuseBlock = 16384;

// One active sensor's cells and where its colour band lies in the stacked texture.
struct Point_Source {
    const float* points;
    const float* uvs;  // null without texture coordinates
    float color_w, color_h, row_offset;
};

struct Point_Block {
    const Point_Source* source;
    size_t first, end;  // cells
};

size_t Count_Valid_Points(const Point_Block& b) {
    size_t valid = 0;
    const float* p = b.source->points + b.first * 3;
    for (size_t i = b.first; i < b.end; ++i, p += 3)
        valid += DataFuser::Is_Valid_Point(p[0], p[1], p[2]) ? 1 : 0;
    return valid;
}

// The fused texture the points' colours are sampled from while they are fused.
struct Texel_Source {
    const unsigned char* texture;
    int width, height;
};

// Where a block's points, texture coordinates and (without null) colours go.
struct Point_Out {
    cml::vector3f* points;
    cml::vector2f* uvs;
    cml::vector3f* colours;
};

void Fuse_Block(const Point_Block& b, float scale, float canvas_w, float canvas_h, Point_Out out,
                const Texel_Source& texels) {
    const Point_Source& s = *b.source;
    const bool scaled = scale != 1.0f;
    const float* p = s.points + b.first * 3;
    for (size_t i = b.first; i < b.end; ++i, p += 3) {
        if (!DataFuser::Is_Valid_Point(p[0], p[1], p[2]))
            continue;
        cml::vector3f point(p[0], p[1], p[2]);
        if (scaled)
            point *= scale;
        *out.points++ = point;
        const cml::vector2f uv = s.uvs ? Canvas_UV(s.uvs[2 * i], s.uvs[2 * i + 1], s.color_w, s.color_h,
                                                   s.row_offset, canvas_w, canvas_h)
                                       : cml::vector2f(0.0f, 0.0f);
        *out.uvs++ = uv;
        if (out.colours)
            *out.colours++ = Sample_Texel(uv, texels.texture, texels.width, texels.height);
    }
}

}  // namespace

void DataFuser::Fuse_Points(const std::vector<TVX_Frame_Data>& frames, float scale, bool colours) {
    std::vector<Point_Source> sources;
    sources.reserve(frames.size());
    std::vector<Point_Block> blocks;
    int row_offset = 0;
    for (const TVX_Frame_Data& f : frames) {
        if (!f.active)
            continue;
        const size_t cells = std::min(f.cell_count(), f.points.size() / 3);
        const bool have_uvs = f.uvs && f.uvs.size() >= cells * 2;
        sources.push_back({f.points.data(), have_uvs ? f.uvs.data() : nullptr, float(f.color_width),
                           float(f.color_height), float(row_offset)});
        for (size_t first = 0; first < cells; first += kFuseBlock)
            blocks.push_back({nullptr, first, std::min(cells, first + kFuseBlock)});
        for (size_t k = blocks.size(); k-- > 0 && !blocks[k].source;)
            blocks[k].source = &sources.back();
        row_offset += f.color_height;
    }

    const long count = long(blocks.size());
    const bool parallel = count > 4;
    std::vector<size_t> starts(blocks.size() + 1, 0);
#pragma omp parallel for schedule(dynamic) if (parallel)
    for (long b = 0; b < count; ++b)
        starts[size_t(b) + 1] = Count_Valid_Points(blocks[size_t(b)]);
    for (size_t b = 0; b < blocks.size(); ++b)
        starts[b + 1] += starts[b];

    // Rewritten whole: a list an exporter still reads is dropped instead of copied.
    Drop_If_Shared(m_fused.Points);
    Drop_If_Shared(m_fused.Point_UVs);
    std::vector<cml::vector3f>& points = m_fused.Points.vector();
    std::vector<cml::vector2f>& uvs = m_fused.Point_UVs.vector();
    points.resize(starts.back());
    uvs.resize(starts.back());
    cml::vector3f* colour_out = nullptr;
    if (colours) {
        Drop_If_Shared(m_fused.Point_Colors);
        std::vector<cml::vector3f>& list = m_fused.Point_Colors.vector();
        list.resize(starts.back());
        colour_out = list.data();
    }
    cml::vector3f* point_out = points.data();
    cml::vector2f* uv_out = uvs.data();
    const float canvas_w = float(m_canvas_width), canvas_h = float(m_canvas_height);
    const Texel_Source texels{m_fused.Texture, m_fused.Texture_Width, m_fused.Texture_Height};
#pragma omp parallel for schedule(dynamic) if (parallel)
    for (long b = 0; b < count; ++b) {
        const size_t at = starts[size_t(b)];
        Fuse_Block(blocks[size_t(b)], scale, canvas_w, canvas_h,
                   {point_out + at, uv_out + at, colour_out ? colour_out + at : nullptr}, texels);
    }
}

void DataFuser::Clear_Mesh() {
    m_fused.Mesh_Vertices.clear();
    m_fused.Mesh_UVs.clear();
    m_fused.Face_Indices.clear();
    m_fused.Face_Normals.clear();
    m_fused.Vertex_Normals.clear();
    m_fused.Vertex_Colors.clear();
}

void DataFuser::Build_Mesh(const std::vector<TVX_Frame_Data>& frames, float scale) {
    const int method = m_meshing.Mesh_Fusion_Algorithm;
    if (method == 0) {
        Merge_Grid_Meshes(frames, scale);
        return;
    }
    bool built = false;
    if ((method == 1 || method == 2) && !frames.empty() && m_mesh_builder) {
        const auto progress = [this](int percent) { emit On_Meshing_Progress(percent); };
        emit On_Meshing_Progress(0);
        built = m_mesh_builder(method, frames, m_meshing, scale, m_fused, progress);
    }
    if (!built)
        Clear_Mesh();
}

void DataFuser::Merge_Grid_Meshes(const std::vector<TVX_Frame_Data>& frames, float scale) {
    Fused_Data& m = m_fused;
    size_t vertex_total = 0, index_total = 0;
    for (const TVX_Frame_Data& f : frames)
        if (f.active) {
            vertex_total += f.mesh_vertices.size();
            index_total += f.mesh_faces.size();
        }
    // Sized once and filled in place: a list of last frame's size is not touched twice.
    m.Mesh_Vertices.resize(vertex_total);
    m.Mesh_UVs.resize(vertex_total);
    m.Vertex_Normals.resize(vertex_total);
    m.Face_Indices.resize(index_total);
    m.Face_Normals.clear();
    m.Vertex_Colors.clear();

    const float canvas_w = float(m_canvas_width), canvas_h = float(m_canvas_height);
    const cml::vector3f no_normal(0.0f, 0.0f, 0.0f);
    const cml::vector2f no_uv(0.0f, 0.0f);
    size_t vertex_offset = 0, index_offset = 0;
    int row_offset = 0;
    for (const TVX_Frame_Data& f : frames) {
        if (!f.active)
            continue;
        m.Quads = f.quads;
        const size_t count = f.mesh_vertices.size();
        std::copy(f.mesh_vertices.begin(), f.mesh_vertices.end(), m.Mesh_Vertices.begin() + long(vertex_offset));
        // Normals and coordinates stay one per vertex even when a sensor supplies fewer.
        const size_t normals = std::min(count, f.mesh_normals.size());
        std::copy_n(f.mesh_normals.begin(), normals, m.Vertex_Normals.begin() + long(vertex_offset));
        std::fill_n(m.Vertex_Normals.begin() + long(vertex_offset + normals), count - normals, no_normal);
        const size_t uvs = std::min(count, f.mesh_uvs.size());
        const float cw = f.color_width, ch = f.color_height, offset = float(row_offset);
        cml::vector2f* uv_out = m.Mesh_UVs.data() + vertex_offset;
        for (size_t i = 0; i < uvs; ++i)
            uv_out[i] = Canvas_UV(f.mesh_uvs[i][0], f.mesh_uvs[i][1], cw, ch, offset, canvas_w, canvas_h);
        std::fill_n(uv_out + uvs, count - uvs, no_uv);
        const int32_t base = int32_t(vertex_offset);
        int32_t* index_out = m.Face_Indices.data() + index_offset;
        for (size_t i = 0; i < f.mesh_faces.size(); ++i)
            index_out[i] = f.mesh_faces[i] + base;
        vertex_offset += count;
        index_offset += f.mesh_faces.size();
        row_offset += f.color_height;
    }
    if (scale != 1.0f)
        for (cml::vector3f& v : m.Mesh_Vertices)
            v *= scale;
    Compute_Mesh_Normals();
}

void DataFuser::Sample_Colors(bool points) {
    const unsigned char* texture = m_fused.Texture;
    const int w = m_fused.Texture_Width, h = m_fused.Texture_Height;
    auto sample = [&](const std::vector<cml::vector2f>& uvs, std::vector<cml::vector3f>& colors) {
        colors.resize(uvs.size());
        const long n = long(uvs.size());
#pragma omp parallel for schedule(dynamic, 16384) if (n > 65536)
        for (long i = 0; i < n; ++i)
            colors[size_t(i)] = Sample_Texel(uvs[size_t(i)], texture, w, h);
    };
    if (points) {
        Drop_If_Shared(m_fused.Point_Colors);
        sample(m_fused.Point_UVs, m_fused.Point_Colors);
    }
    sample(m_fused.Mesh_UVs, m_fused.Vertex_Colors);
}
