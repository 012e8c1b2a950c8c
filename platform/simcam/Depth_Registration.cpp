// Depth resampled into another camera (Register_Depth): a splat of every depth pixel, then the
// planes of the surfaces. The landing of a depth pixel is Deproject, Apply and Project's own
// arithmetic with the rays of its column and row computed once per call. The target image is
// drawn in horizontal bands in parallel; each band takes the depth rows that can reach it, in
// the same order, and writes only its own rows, so every band count gives the same image.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "simcam/Geometry.h"

namespace simcam {

namespace {

// Where a depth pixel's surface point lands in the target camera.
struct Landed {
    float pixel[2];
    float z;          // millimetres; 0 when it does not land in front of the target camera
    float inverse_z;  // 1 / z, 0 with z
};

typedef float Floats4 __attribute__((vector_size(16)));
typedef int Ints4 __attribute__((vector_size(16)));

// The target rows a depth row's landed pixels lie between; empty (top > bottom) when none lands.
struct Row_Span {
    float top, bottom;
};

// Rows [begin, end) of the target image.
struct Band {
    int begin, end;
};

// Buffers of the calling thread, kept between calls so that a frame allocates nothing. The bands'
// workers only read them, except `distance`, of which each band writes its own rows.
struct Scratch {
    std::vector<double> column_ray, row_ray;
    std::vector<Landed> landed;  // every depth pixel, row by row
    std::vector<Row_Span> spans;
    std::vector<float> distance;
};

// Round half away from zero of a depth in [0, 65536), as std::lround.
inline std::uint16_t Round_Mm(float z)
{
    const int whole = int(z);
    return std::uint16_t(whole + (z - float(whole) >= 0.5f ? 1 : 0));
}

// floor and ceil of values well inside the int range.
inline int Floor_Of(float w)
{
    const int i = int(w);
    return i - (w < float(i) ? 1 : 0);
}

inline int Ceil_Of(float w)
{
    const int i = int(w);
    return i + (w > float(i) ? 1 : 0);
}

// Whether any lane is set.
inline bool Any(Ints4 lanes)
{
    const Ints4 pair = lanes | __builtin_shufflevector(lanes, lanes, 2, 3, 0, 1);
    return (pair[0] | pair[1]) != 0;
}

// Round_Mm of four depths; lanes left out of `keep` give 0.
inline Ints4 Round_Mm(Floats4 z, Ints4 keep)
{
    const Floats4 safe = keep ? z : Floats4{0.0f, 0.0f, 0.0f, 0.0f};
    const Ints4 whole = __builtin_convertvector(safe, Ints4);
    return whole - (safe - __builtin_convertvector(whole, Floats4) >= 0.5f);
}

// (i - c) / f of every column (or row) i, as Pinhole_Geometry::Deproject computes it.
void Fill_Rays(std::vector<double>& rays, int count, double c, double f)
{
    rays.resize(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) rays[std::size_t(i)] = (double(float(i)) - c) / f;
}

class Registration {
public:
    Registration(const Lens& depth_lens, const Rigid_Transform& depth_to_target, const Lens& target, Scratch& scratch)
        : m_depth(depth_lens), m_transform(depth_to_target), m_target(target), m_scratch(scratch)
    {
        Fill_Rays(scratch.column_ray, depth_lens.width, depth_lens.cx, depth_lens.fx);
        Fill_Rays(scratch.row_ray, depth_lens.height, depth_lens.cy, depth_lens.fy);
        const int rows = std::max(depth_lens.height, 0);
        scratch.landed.resize(std::size_t(std::max(depth_lens.width, 0)) * std::size_t(rows));
        scratch.spans.resize(std::size_t(rows));
        scratch.distance.resize(std::size_t(target.width) * std::size_t(target.height));
    }

    void Run(const std::uint16_t* depth, std::uint16_t* out, int bands) const
    {
        const int depth_rows = std::max(m_depth.height, 0);
        In_Parallel(depth_rows, bands, [&](int begin, int end) { Land_Rows(depth, begin, end); });
        const int th = m_target.height;
        In_Parallel(bands, bands, [&](int first, int last) {
            for (int b = first; b < last; ++b)
                Draw_Band({Band_Start(th, b, bands), Band_Start(th, b + 1, bands)}, out);
        });
    }

private:
    static int Band_Start(int rows, int band, int bands) { return int(std::int64_t(rows) * band / bands); }

    // body(begin, end) over parts of [0, count), on `stripes` workers at most.
    template <typename Body>
    static void In_Parallel(int count, int stripes, const Body& body)
    {
        if (stripes <= 1 || count <= 1) {
            body(0, count);
            return;
        }
        // One shared pool that several devices' registrations use at once (a nested or concurrent
        // cv::parallel_for_ runs on its caller's thread alone).
        const int grain = (count + stripes - 1) / stripes;
        tbb::parallel_for(tbb::blocked_range<int>(0, count, grain),
                          [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); },
                          tbb::simple_partitioner());
    }

    void Land_Rows(const std::uint16_t* depth, int begin, int end) const
    {
        const std::size_t w = std::size_t(std::max(m_depth.width, 0));
        for (int v = begin; v < end; ++v) {
            Landed* row = m_scratch.landed.data() + std::size_t(v) * w;
            Land_Row(depth + std::size_t(v) * w, v, row);
            m_scratch.spans[std::size_t(v)] = Span_Of(row, int(w));
        }
    }

    static Row_Span Span_Of(const Landed* row, int width)
    {
        const float infinity = std::numeric_limits<float>::infinity();
        Row_Span span{infinity, -infinity};
        for (int u = 0; u < width; ++u) {
            if (row[u].z <= 0.0f) continue;
            const float y = row[u].pixel[1];
            if (y != y) return {-infinity, infinity};  // not a number: every band looks at the row
            span.top = std::min(span.top, y);
            span.bottom = std::max(span.bottom, y);
        }
        return span;
    }

    // Whether pixels landed between `top` and `bottom`, grown by `reach`, may touch the band's
    // rows (a row to spare against rounding).
    static bool Reaches(float top, float bottom, float reach, Band band)
    {
        return top - reach - 1.0f <= float(band.end - 1) && bottom + reach + 1.0f >= float(band.begin);
    }

    void Draw_Band(Band band, std::uint16_t* out) const
    {
        const std::size_t tw = std::size_t(m_target.width);
        std::fill(out + std::size_t(band.begin) * tw, out + std::size_t(band.end) * tw, std::uint16_t(0));
        Splat_All(band, out);
        Fill_Surfaces(band, out);
    }

    // Deproject, Apply and Project of one depth row, with one division per pixel.
    void Land_Row(const std::uint16_t* depth, int v, Landed* out) const
    {
        const double* column = m_scratch.column_ray.data();
        const double row = m_scratch.row_ray[std::size_t(v)];
        const auto& r = m_transform.rotation;
        const auto& t = m_transform.translation;
        const double fx = m_target.fx, fy = m_target.fy, cx = m_target.cx, cy = m_target.cy;
        const int width = m_depth.width;
        for (int u = 0; u < width; ++u) {
            const double z = double(depth[u]);
            const double x = double(float(column[u] * z));
            const double y = double(float(row * z));
            const float q0 = float(r[0] * x + r[1] * y + r[2] * z + t[0]);
            const float q1 = float(r[3] * x + r[4] * y + r[5] * z + t[1]);
            const float q2 = float(r[6] * x + r[7] * y + r[8] * z + t[2]);
            const bool lands = depth[u] != 0 && q2 > 0.0f && q2 < 65535.5f;
            const double inverse = 1.0 / (lands ? double(q2) : 1.0);
            Landed& l = out[u];
            l.pixel[0] = float(fx * double(q0) * inverse + cx);
            l.pixel[1] = float(fy * double(q1) * inverse + cy);
            l.z = lands ? q2 : 0.0f;
            l.inverse_z = lands ? float(inverse) : 0.0f;
        }
    }

    // Each landed pixel drawn over the target pixels its footprint covers, the nearest surface
    // winning; within a surface the projection nearest to the pixel's centre.
    void Splat_All(Band band, std::uint16_t* out) const
    {
        // Half the footprint of a source pixel in target pixels, a little more so that neighbours
        // overlap and no cracks open where the target's pixels are smaller.
        const double scale_x = m_depth.fx > 0.0 ? m_target.fx / m_depth.fx : 1.0;
        const double scale_y = m_depth.fy > 0.0 ? m_target.fy / m_depth.fy : 1.0;
        const float half_x = float(0.5 * std::max(1.0, scale_x) + 0.1);
        const float half_y = float(0.5 * std::max(1.0, scale_y) + 0.1);
        const std::size_t w = std::size_t(std::max(m_depth.width, 0));
        for (int v = 0; v < m_depth.height; ++v) {
            const Row_Span& span = m_scratch.spans[std::size_t(v)];
            if (!Reaches(span.top, span.bottom, half_y, band)) continue;
            const Landed* row = m_scratch.landed.data() + std::size_t(v) * w;
            for (int u = 0; u < m_depth.width; ++u)
                if (row[u].z > 0.0f) Splat(row[u], half_x, half_y, band, out);
        }
    }

    // Splat's writes within the band's rows.
    void Splat(const Landed& l, float half_x, float half_y, Band band, std::uint16_t* out) const
    {
        const int tw = m_target.width;
        // Beyond these the footprint misses the band (and the ints below could overflow).
        const float left = l.pixel[0] - half_x, right = l.pixel[0] + half_x;
        const float top = l.pixel[1] - half_y, bottom = l.pixel[1] + half_y;
        if (!(right >= 0.0f && left <= float(tw - 1) && bottom >= float(band.begin) && top <= float(band.end - 1)))
            return;
        const std::uint16_t z = Round_Mm(l.z);
        // Surfaces this much nearer hide what lies behind; within it the projection nearest
        // to the pixel's centre gives the depth, so sloping surfaces keep their depth.
        const float occluding = 0.05f * l.z;
        const int left_x = Ceil_Of(left), top_y = Ceil_Of(top);
        const int right_x = Floor_Of(right), bottom_y = Floor_Of(bottom);
        float* distance = m_scratch.distance.data();
        if (half_x < 1.0f && half_y < 1.0f && left_x >= 0 && left_x + 1 < tw && top_y >= band.begin &&
            top_y + 1 < band.end) {
            // At most two columns and two rows: all four cells at once, those outside the
            // footprint written back unchanged.
            const std::size_t i = std::size_t(top_y) * std::size_t(tw) + std::size_t(left_x);
            std::uint16_t* cells_top = out + i;
            std::uint16_t* cells_bottom = cells_top + tw;
            float* distance_top = distance + i;
            float* distance_bottom = distance_top + tw;
            const Ints4 cells{cells_top[0], cells_top[1], cells_bottom[0], cells_bottom[1]};
            const Floats4 distances{distance_top[0], distance_top[1], distance_bottom[0], distance_bottom[1]};
            const Floats4 dx = l.pixel[0] - (float(left_x) + Floats4{0.0f, 1.0f, 0.0f, 1.0f});
            const Floats4 dy = l.pixel[1] - (float(top_y) + Floats4{0.0f, 0.0f, 1.0f, 1.0f});
            const Floats4 d2 = dx * dx + dy * dy;
            const Floats4 cell = __builtin_convertvector(cells, Floats4);
            const float depth = float(z);
            const Ints4 footprint = (left_x + Ints4{0, 1, 0, 1} <= right_x) & (top_y + Ints4{0, 0, 1, 1} <= bottom_y);
            const Ints4 replaces = footprint & ((cells == 0) | (depth < cell - occluding) |
                                                ((depth <= cell + occluding) & (d2 < distances)));
            const Ints4 written = replaces ? Ints4{z, z, z, z} : cells;
            const Floats4 kept = replaces ? d2 : distances;
            cells_top[0] = std::uint16_t(written[0]);
            cells_top[1] = std::uint16_t(written[1]);
            cells_bottom[0] = std::uint16_t(written[2]);
            cells_bottom[1] = std::uint16_t(written[3]);
            distance_top[0] = kept[0];
            distance_top[1] = kept[1];
            distance_bottom[0] = kept[2];
            distance_bottom[1] = kept[3];
            return;
        }
        const int x0 = std::max(0, left_x), x1 = std::min(tw - 1, right_x);
        const int y0 = std::max(band.begin, top_y), y1 = std::min(band.end - 1, bottom_y);
        for (int y = y0; y <= y1; ++y) {
            const float dy = l.pixel[1] - float(y);
            const std::size_t line = std::size_t(y) * std::size_t(tw);
            for (int x = x0; x <= x1; ++x) {
                const std::size_t i = line + std::size_t(x);
                const float dx = l.pixel[0] - float(x);
                const float d2 = dx * dx + dy * dy;
                const float cell = float(out[i]);
                // `distance` belongs to cells written in this call only.
                const bool replaces = out[i] == 0 || float(z) < cell - occluding ||
                                      (float(z) <= cell + occluding && d2 < distance[i]);
                if (!replaces) continue;
                out[i] = z;
                distance[i] = d2;
            }
        }
    }

    // Source pixel quads whose four depths belong to one surface, drawn as two triangles each:
    // within surfaces each pixel gets the depth along its own ray, not its nearest neighbour's.
    void Fill_Surfaces(Band band, std::uint16_t* out) const
    {
        const std::size_t w = std::size_t(std::max(m_depth.width, 0));
        for (int v = 0; v + 1 < m_depth.height; ++v) {
            const Row_Span &upper_span = m_scratch.spans[std::size_t(v)], &lower_span = m_scratch.spans[std::size_t(v) + 1];
            const float top = std::min(upper_span.top, lower_span.top);
            if (!Reaches(top, std::max(upper_span.bottom, lower_span.bottom), 0.0f, band)) continue;
            const Landed* upper = m_scratch.landed.data() + std::size_t(v) * w;
            const Landed* lower = upper + w;
            for (int u = 0; u + 1 < m_depth.width; ++u) {
                const Landed &a = upper[u], &b = upper[u + 1], &c = lower[u + 1], &d = lower[u];
                if (a.z <= 0.0f || b.z <= 0.0f || c.z <= 0.0f || d.z <= 0.0f) continue;
                const float nearest = std::min(std::min(a.z, b.z), std::min(c.z, d.z));
                const float farthest = std::max(std::max(a.z, b.z), std::max(c.z, d.z));
                if (farthest - nearest > 0.05f * nearest) continue;  // an edge between surfaces
                if (Fill_Small_Quad(a, b, c, d, band, out)) continue;
                Fill_Triangle(a, b, c, band, out);
                Fill_Triangle(a, c, d, band, out);
            }
        }
    }

    // Fill_Triangle of (a, b, c) then (a, c, d) for a quad whose bounds hold at most two
    // columns and two rows of pixel centres, inside the image and the band: the four cells at
    // once. False when the quad is larger or at a border.
    bool Fill_Small_Quad(const Landed& a, const Landed& b, const Landed& c, const Landed& d, Band band,
                         std::uint16_t* out) const
    {
        const float min_x = std::min(std::min(a.pixel[0], b.pixel[0]), std::min(c.pixel[0], d.pixel[0]));
        const float max_x = std::max(std::max(a.pixel[0], b.pixel[0]), std::max(c.pixel[0], d.pixel[0]));
        const float min_y = std::min(std::min(a.pixel[1], b.pixel[1]), std::min(c.pixel[1], d.pixel[1]));
        const float max_y = std::max(std::max(a.pixel[1], b.pixel[1]), std::max(c.pixel[1], d.pixel[1]));
        const int tw = m_target.width, th = m_target.height;
        if (!(min_x >= 0.0f && max_x < float(tw - 1) && min_y >= 0.0f && max_y < float(th - 1))) return false;
        const int x0 = Ceil_Of(min_x), y0 = Ceil_Of(min_y);
        if (x0 + 1 >= tw || y0 < band.begin || y0 + 1 >= band.end || Floor_Of(max_x) > x0 + 1 || Floor_Of(max_y) > y0 + 1)
            return false;
        std::uint16_t* top = out + std::size_t(y0) * std::size_t(tw) + std::size_t(x0);
        if (Floor_Of(max_x) <= x0 && Floor_Of(max_y) <= y0) {
            // One pixel centre: the other three lie past the quad's bounds, so past both
            // triangles' bounds too.
            const float px = float(x0), py = float(y0);
            *top = std::uint16_t(Fill_Cell(a, c, d, px, py, Fill_Cell(a, b, c, px, py, *top)));
            return true;
        }
        std::uint16_t* bottom = top + tw;
        Ints4 cells{top[0], top[1], bottom[0], bottom[1]};
        const Floats4 px = float(x0) + Floats4{0.0f, 1.0f, 0.0f, 1.0f};
        const Floats4 py = float(y0) + Floats4{0.0f, 0.0f, 1.0f, 1.0f};
        cells = Fill_Cells(a, b, c, px, py, cells);
        cells = Fill_Cells(a, c, d, px, py, cells);
        top[0] = std::uint16_t(cells[0]);
        top[1] = std::uint16_t(cells[1]);
        bottom[0] = std::uint16_t(cells[2]);
        bottom[1] = std::uint16_t(cells[3]);
        return true;
    }

    // Fill_Cells for one pixel centre (px, py) and its cell.
    static int Fill_Cell(const Landed& a, const Landed& b, const Landed& c, float px, float py, int cell)
    {
        const bool bounded = (px >= std::min({a.pixel[0], b.pixel[0], c.pixel[0]})) &
                             (px <= std::max({a.pixel[0], b.pixel[0], c.pixel[0]})) &
                             (py >= std::min({a.pixel[1], b.pixel[1], c.pixel[1]})) &
                             (py <= std::max({a.pixel[1], b.pixel[1], c.pixel[1]}));
        if (!bounded) return cell;
        const float area = (b.pixel[0] - a.pixel[0]) * (c.pixel[1] - a.pixel[1]) -
                           (c.pixel[0] - a.pixel[0]) * (b.pixel[1] - a.pixel[1]);
        if (std::fabs(area) < 1e-6f) return cell;
        const float inverse_area = 1.0f / area;
        const float eps = -1e-4f;
        const float wa = ((b.pixel[0] - px) * (c.pixel[1] - py) - (c.pixel[0] - px) * (b.pixel[1] - py)) * inverse_area;
        const float wb = ((c.pixel[0] - px) * (a.pixel[1] - py) - (a.pixel[0] - px) * (c.pixel[1] - py)) * inverse_area;
        const float wc = 1.0f - wa - wb;
        if (!((wa >= eps) & (wb >= eps) & (wc >= eps))) return cell;
        const float z = 1.0f / (wa * a.inverse_z + wb * b.inverse_z + wc * c.inverse_z);
        if (!((cell == 0) | (z <= float(cell) + 0.05f * z))) return cell;
        return Round_Mm(Floats4{z, z, z, z}, Ints4{-1, -1, -1, -1})[0];
    }

    // Fill_Triangle's rule for four pixel centres (px, py) of the image and their cells.
    static Ints4 Fill_Cells(const Landed& a, const Landed& b, const Landed& c, Floats4 px, Floats4 py, Ints4 cells)
    {
        // The triangle's bounds, as Fill_Triangle's loops have them.
        const Ints4 bounded = (px >= std::min({a.pixel[0], b.pixel[0], c.pixel[0]})) &
                              (px <= std::max({a.pixel[0], b.pixel[0], c.pixel[0]})) &
                              (py >= std::min({a.pixel[1], b.pixel[1], c.pixel[1]})) &
                              (py <= std::max({a.pixel[1], b.pixel[1], c.pixel[1]}));
        if (!Any(bounded)) return cells;
        const float area = (b.pixel[0] - a.pixel[0]) * (c.pixel[1] - a.pixel[1]) -
                           (c.pixel[0] - a.pixel[0]) * (b.pixel[1] - a.pixel[1]);
        if (std::fabs(area) < 1e-6f) return cells;
        const float inverse_area = 1.0f / area;
        const float eps = -1e-4f;
        const Floats4 wa = ((b.pixel[0] - px) * (c.pixel[1] - py) - (c.pixel[0] - px) * (b.pixel[1] - py)) * inverse_area;
        const Floats4 wb = ((c.pixel[0] - px) * (a.pixel[1] - py) - (a.pixel[0] - px) * (c.pixel[1] - py)) * inverse_area;
        const Floats4 wc = 1.0f - wa - wb;
        const Ints4 inside = bounded & (wa >= eps) & (wb >= eps) & (wc >= eps);
        if (!Any(inside)) return cells;
        const Floats4 inverse_z = wa * a.inverse_z + wb * b.inverse_z + wc * c.inverse_z;
        const Floats4 z = 1.0f / (inside ? inverse_z : Floats4{1.0f, 1.0f, 1.0f, 1.0f});
        const Floats4 cell = __builtin_convertvector(cells, Floats4);
        const Ints4 writes = inside & ((cells == 0) | (z <= cell + 0.05f * z));
        return writes ? Round_Mm(z, writes) : cells;
    }

    // The target pixels whose centres lie in the triangle a, b, c get the depth of the plane
    // through its corners: 1 / z is affine in the image of a plane, so it is interpolated. Only
    // the band's rows are written.
    void Fill_Triangle(const Landed& a, const Landed& b, const Landed& c, Band band, std::uint16_t* out) const
    {
        const float area = (b.pixel[0] - a.pixel[0]) * (c.pixel[1] - a.pixel[1]) -
                           (c.pixel[0] - a.pixel[0]) * (b.pixel[1] - a.pixel[1]);
        if (std::fabs(area) < 1e-6f) return;
        const int tw = m_target.width, th = m_target.height;
        // Clamped first so that the ints stay small; the clamps keep every bound's outcome.
        const auto clamp = [](float value, int size) { return std::min(std::max(value, -1.0f), float(size)); };
        const int x0 = std::max(0, Ceil_Of(clamp(std::min({a.pixel[0], b.pixel[0], c.pixel[0]}), tw)));
        const int x1 = std::min(tw - 1, Floor_Of(clamp(std::max({a.pixel[0], b.pixel[0], c.pixel[0]}), tw)));
        const int y0 = std::max(band.begin, Ceil_Of(clamp(std::min({a.pixel[1], b.pixel[1], c.pixel[1]}), th)));
        const int y1 = std::min(band.end - 1, Floor_Of(clamp(std::max({a.pixel[1], b.pixel[1], c.pixel[1]}), th)));
        const float inverse_area = 1.0f / area;
        const float eps = -1e-4f;
        for (int y = y0; y <= y1; ++y) {
            const float py = float(y);
            std::uint16_t* line = out + std::size_t(y) * std::size_t(tw);
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x);
                const float wa =
                    ((b.pixel[0] - px) * (c.pixel[1] - py) - (c.pixel[0] - px) * (b.pixel[1] - py)) * inverse_area;
                const float wb =
                    ((c.pixel[0] - px) * (a.pixel[1] - py) - (a.pixel[0] - px) * (c.pixel[1] - py)) * inverse_area;
                const float wc = 1.0f - wa - wb;
                if (wa < eps || wb < eps || wc < eps) continue;
                const float z = 1.0f / (wa * a.inverse_z + wb * b.inverse_z + wc * c.inverse_z);
                std::uint16_t& cell = line[x];
                // The same surface (or a nearer one) as the splat put there: the plane's depth.
                if (cell == 0 || z <= float(cell) + 0.05f * z) cell = Round_Mm(z);
            }
        }
    }

    const Lens& m_depth;
    const Rigid_Transform& m_transform;
    const Lens& m_target;
    Scratch& m_scratch;
};

// Bands enough to keep the workers busy, each at least Min_Band_Rows rows high.
int Bands_For(const Lens& target)
{
    constexpr int Min_Band_Rows = 16;
    return std::max(1, std::min(4 * tbb::this_task_arena::max_concurrency(), target.height / Min_Band_Rows));
}

}  // namespace

void Register_Depth(const Lens& depth_lens, const std::uint16_t* depth, const Rigid_Transform& depth_to_target,
                    const Lens& target, std::uint16_t* out, int bands)
{
    if (target.width <= 0 || target.height <= 0) return;
    thread_local Scratch scratch;
    bands = bands > 0 ? std::min(bands, target.height) : Bands_For(target);
    Registration(depth_lens, depth_to_target, target, scratch).Run(depth, out, bands);
}

}  // namespace simcam
