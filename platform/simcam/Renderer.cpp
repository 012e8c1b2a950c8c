#include "Renderer.h"
#include "Capsule_Tracer.h"
#include "Scene_Room_Tracer.h"
#include "simcam/Floor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/core.hpp>

namespace simcam {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr std::uint8_t No_Hit = 255;
constexpr double Hole_Rate = 0.002;        // isolated missing depth pixels
constexpr double Edge_Jump_Mm = 150.0;     // depth jump at a silhouette that loses pixels
constexpr double Ir_Scale = 3.0e6;         // IR = reflectance x scale / depth in mm
// Samples per pixel side for the printed texture in IR. Infrared views are gamma-compressed, which
// turns a coverage error at a print's edge into a larger edge shift than in colour.
constexpr int Ir_Samples = 4;
// Samples per pixel side in colour at the edges of a print (elsewhere 2 x 2): the edges then
// land within a sixteenth of a pixel (2 x 2 samples alone put them on a half-pixel grid).
constexpr int Color_Edge_Samples = 8;

// Nearest integer of a value that is not negative (no library call in the pixel loops).
inline int Round_Positive(double x) { return int(x + 0.5); }

using Matrix3 = std::array<double, 9>;

Matrix3 Multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

Matrix3 Transpose(const Matrix3& a)
{
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

Vec3 Apply(const Matrix3& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Camera to world rotation of a device pose: camera y points down, z forward.
Matrix3 Pose_Rotation(const Device_Pose& pose)
{
    const double yaw = pose.yaw_deg * Pi / 180.0;
    const double pitch = -pose.pitch_deg * Pi / 180.0;
    const double roll = pose.roll_deg * Pi / 180.0;
    const Matrix3 ry{std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw)};
    const Matrix3 rx{1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch)};
    const Matrix3 rz{std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1};
    const Matrix3 flip{1, 0, 0, 0, -1, 0, 0, 0, 1};
    return Multiply(Multiply(Multiply(ry, rx), rz), flip);
}

// Per-pixel noise of one frame: 53 uniform bits from a pixel, the frame and a seed, read as
// bits / 2^53 in [0, 1).
class Pixel_Noise {
public:
    Pixel_Noise(std::uint64_t frame, std::uint32_t seed) : m_frame((frame + 1) * 0xC2B2AE3D27D4EB4Full ^ seed) {}
    std::uint64_t Bits(std::uint64_t pixel) const { return Mix(pixel * 0x9E3779B97F4A7C15ull ^ m_frame) >> 11; }
    static constexpr std::uint64_t Half = std::uint64_t(1) << 52;  // noise > 0.5 above it

    // SplitMix64's finaliser.
    static std::uint64_t Mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t m_frame;
};

// End of the run of equal labels that starts at column `from`, at most to + 1.
int Run_End(const std::uint8_t* label, int from, int to)
{
    const std::uint8_t k = label[from];
    const std::uint64_t same = 0x0101010101010101ull * k;
    int end = from + 1;
    for (std::uint64_t word = 0; end + 8 <= to + 1; end += 8) {
        std::memcpy(&word, label + end, 8);
        if (word != same) break;
    }
    while (end <= to && label[end] == k) ++end;
    return end;
}

// Calls run(label, u, end) for each run [u, end) of one label in columns [from, to]: the person's
// pixels come in runs of one capsule.
template <typename Run>
void For_Each_Run(const std::uint8_t* label, int from, int to, Run run)
{
    for (int u = from; u <= to;) {
        const int end = Run_End(label, u, to);
        run(label[u], u, end);
        u = end;
    }
}

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "colour words hold B, G, R, A from the lowest byte");
#endif

// n pixels of one colour at the shades given, as B, G, R, A words (little-endian).
void Draw_Run(const Material& m, const float* shade, int n, std::uint32_t* pixels)
{
    const float b = m.bgr[0], g = m.bgr[1], r = m.bgr[2];
    for (int i = 0; i < n; ++i) {
        const std::uint32_t pb = std::uint32_t(int(b * shade[i] + 0.5f));
        const std::uint32_t pg = std::uint32_t(int(g * shade[i] + 0.5f));
        const std::uint32_t pr = std::uint32_t(int(r * shade[i] + 0.5f));
        pixels[i] = pb | pg << 8 | pr << 16 | 0xFF000000u;
    }
}

// Copies a row into a frame image with stores that bypass the cache: the images are larger than
// the cache and are read by someone else later, so loading their old contents would be wasted.
void Stream_Row(std::uint8_t* to, const void* from, std::size_t bytes)
{
#if defined(__SSE2__)
    const auto* source = static_cast<const std::uint8_t*>(from);
    const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
    std::memcpy(to, source, head);
    std::size_t i = head;
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    std::memcpy(to + i, source + i, bytes - i);
#else
    std::memcpy(to, from, bytes);
#endif
}

}  // namespace

// The isolated dropouts of one frame: pixel indices in rising order, each pixel one with
// probability Hole_Rate independently of the others (geometric gaps), from the frame and the seed.
class Renderer::Dropouts {
public:
    Dropouts(std::uint64_t frame, std::uint32_t seed) : m_state((frame + 1) * 0xC2B2AE3D27D4EB4Full ^ seed) {}
    std::uint64_t Next() const { return m_next; }
    void Skip() { m_next += 1 + Gap(); }

private:
    std::uint64_t Gap()
    {
        m_state += 0x9E3779B97F4A7C15ull;
        const double uniform = double((Pixel_Noise::Mix(m_state) >> 11) + 1) / 9007199254740992.0;  // (0, 1]
        return std::uint64_t(std::log(uniform) / std::log1p(-Hole_Rate));
    }

    std::uint64_t m_state;
    std::uint64_t m_next = Gap();
};

namespace {

// Orders the stores that bypassed the cache before the frame is handed on.
void End_Streams()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void Fill_Rays(Renderer::View& view)
{
    view.ray_x.resize(std::size_t(view.lens.width));
    view.ray_y.resize(std::size_t(view.lens.height));
    for (int u = 0; u < view.lens.width; ++u) view.ray_x[u] = float((u - view.lens.cx) / view.lens.fx);
    for (int v = 0; v < view.lens.height; ++v) view.ray_y[v] = float((v - view.lens.cy) / view.lens.fy);
}

}  // namespace

// World y of a camera point p is (R p).y + height: the floor plane is R's second row and the height.
std::array<double, 4> Floor_Plane_In_Camera(const Device_Pose& pose)
{
    const Matrix3 r = Pose_Rotation(pose);
    return {r[3], r[4], r[5], pose.position_mm[1]};
}

Vec3 Renderer::View::To_Camera(const Vec3& world) const
{
    return Apply(Transpose(rotation), world - position);
}

Vec3 Renderer::View::To_World_Direction(double x, double y, double z) const { return Apply(rotation, {x, y, z}); }

Vec3 Renderer::View::Pixel_Direction(double u, double v) const
{
    double x = (u - lens.cx) / lens.fx, y = (v - lens.cy) / lens.fy;
    if (distortion != nullptr) distortion->Ray(u, v, x, y);
    return To_World_Direction(x, y, 1.0);
}

Renderer::Renderer(const Scene& scene, const Device_Description& description, const Pinhole_Geometry& geometry,
                   const Stream_Selection& selection)
    : m_scene(scene), m_description(description), m_geometry(geometry), m_selection(selection)
{
    m_depth = selection.depth.width > 0 && selection.depth.height > 0;
    m_color = selection.color.width > 0 && selection.color.height > 0;
    m_depth_view.lens = geometry.Depth_Lens();
    m_depth_view.rotation = Pose_Rotation(description.pose);
    m_depth_view.position = description.pose.position_mm;
    Fill_Rays(m_depth_view);
    // Colour camera pose: p_depth = R^T (p_colour - t).
    const Rigid_Transform& dc = description.depth_to_color;
    const Matrix3 rt = Transpose(dc.rotation);
    m_color_view.lens = geometry.Color_Lens();
    m_color_view.rotation = Multiply(m_depth_view.rotation, rt);
    m_color_view.position = m_depth_view.position - Apply(m_color_view.rotation, dc.translation);
    if (m_color && Lens_Distortion::Has_Distortion(m_color_view.lens)) {
        // The room through the lens's own rays; the person through the work lens, resampled.
        m_color_distortion = std::make_unique<Lens_Distortion>(m_color_view.lens);
        View room = m_color_view;
        room.distortion = m_color_distortion.get();
        m_distorted_room = Prepare_Color_Room(room);
        m_color_view.lens = m_color_distortion->Work_Lens();
    }
    Fill_Rays(m_color_view);
    if (m_depth) Prepare_Depth_Background();
    if (m_depth && selection.ir) {
        // An IR lens of another size than the depth image (only a configured one can be) is not used.
        const Lens ir = Ir_Lens_For(description, selection.depth);
        const bool usable = ir.width == m_depth_view.lens.width && ir.height == m_depth_view.lens.height &&
                            ir.fx > 0.0 && ir.fy > 0.0;
        if (usable && !Same_Lens(ir, m_depth_view.lens)) Prepare_Ir_View(ir);
    }
    if (m_color) {
        m_color_room = Prepare_Color_Room(m_color_view);
        m_color_view.background_z = m_color_room->z.data();
        m_background_color = m_color_room->color.data();
    }
}

namespace {

Room_Key Room_Key_Of(const Renderer::View& view, bool depth, double min_mm, double max_mm)
{
    Room_Key key;
    key.depth = depth;
    key.rotation = view.rotation;
    key.position = view.position;
    key.lens = view.lens;
    key.min_mm = depth ? min_mm : 0.0;
    key.max_mm = depth ? max_mm : 0.0;
    return key;
}

}  // namespace

void Renderer::Prepare_Depth_Background()
{
    m_depth_room = Prepare_Depth_Room(m_depth_view);
    m_depth_view.background_z = m_depth_room->z.data();
    m_background_ir = m_depth_room->ir.data();
    m_background_mm = m_depth_room->mm.data();
}

void Renderer::Prepare_Ir_View(const Lens& lens)
{
    m_own_ir = true;
    m_ir_view.rotation = m_depth_view.rotation;
    m_ir_view.position = m_depth_view.position;
    m_ir_view.lens = lens;
    if (Lens_Distortion::Has_Distortion(lens)) {
        m_ir_distortion = std::make_unique<Lens_Distortion>(lens);
        m_ir_view.lens = m_ir_distortion->Work_Lens();
    }
    Fill_Rays(m_ir_view);
    m_ir_room = Prepare_Depth_Room(m_ir_view);
    m_ir_view.background_z = m_ir_room->z.data();
    if (m_ir_distortion) {
        // The room through the lens's own rays; the person through the work lens, resampled.
        View room = m_ir_view;
        room.lens = lens;
        room.distortion = m_ir_distortion.get();
        m_distorted_ir_room = Prepare_Depth_Room(room);
    }
}

namespace {

// Look of the room over pixel (u, v) of surface `which`: sums of colour (B, G, R) and infrared
// reflectance over n x n samples spread over the pixel.
struct Look_Sum {
    double bgr[3] = {0, 0, 0};
    double ir = 0.0;
};

Look_Sum Sum_Room_Pixel(const Scene& scene, const Renderer::View& view, int u, int v, int which, int n)
{
    const double wall = scene.Settings().wall_distance_mm;
    const auto& impl = scene.Internals();
    Look_Sum sum;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            const Vec3 ds = view.Pixel_Direction(u + (a + 0.5) / n - 0.5, v + (b + 0.5) / n - 0.5);
            const Material m = Room_Look(impl, view.position, ds, wall, which);
            for (int k = 0; k < 3; ++k) sum.bgr[k] += m.bgr[k];
            sum.ir += m.ir;
        }
    return sum;
}

// Mean colour of n x n samples spread over pixel (u, v) of the room's surface `which`.
void Shade_Room_Pixel(const Scene& scene, const Renderer::View& view, int u, int v, int which, int n, std::uint8_t* px)
{
    const Look_Sum sum = Sum_Room_Pixel(scene, view, u, v, which, n);
    for (int k = 0; k < 3; ++k) px[k] = std::uint8_t(std::lround(sum.bgr[k] / (n * n)));
}

// The surface the ray through pixel (u, v) meets (0 wall, 1 floor, -1 none) and its distance.
int Room_Surface(const Scene& scene, const Renderer::View& view, int u, int v, double* t)
{
    int which = -1;
    *t = Intersect_Room(view.position, view.Pixel_Direction(u, v), scene.Settings().wall_distance_mm, &which);
    return which;
}

// The room of a view whose rays do not follow from a pinhole, pixel by pixel: a colour view's
// colour with 2 x 2 samples, or a depth view's rounded depth inside [min_mm, max_mm] and infrared
// with Ir_Samples x Ir_Samples.
void Trace_Distorted_Room(const Scene& scene, const Renderer::View& view, bool depth, double min_mm, double max_mm,
                          Room_Image& room)
{
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t n = std::size_t(w) * h;
    room.z.assign(n, 0.0f);
    if (depth) {
        room.mm.assign(n, 0);
        room.ir.assign(n, 0);
    } else {
        room.color.assign(n * 4, 0);
    }
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                if (!depth) room.color[i * 4 + 3] = 255;
                double t = 0.0;
                const int which = Room_Surface(scene, view, u, v, &t);
                if (t <= 0.0) continue;
                room.z[i] = float(t);
                if (!depth) {
                    Shade_Room_Pixel(scene, view, u, v, which, 2, &room.color[i * 4]);
                    continue;
                }
                const double mm = room.z[i];
                if (mm >= min_mm && mm <= max_mm) room.mm[i] = std::uint16_t(int(mm + 0.5));
                const double reflectance = Sum_Room_Pixel(scene, view, u, v, which, Ir_Samples).ir;
                room.ir[i] = std::uint16_t(std::min(65535.0, reflectance / (Ir_Samples * Ir_Samples) * Ir_Scale / t));
            }
    });
}

// Pixels unlike a neighbour lie on a print's edge: they get Color_Edge_Samples per side.
void Refine_Color_Edges(const Scene& scene, const Renderer::View& view, Room_Image& room)
{
    const int w = view.lens.width, h = view.lens.height;
    const std::vector<std::uint8_t>& colour = room.color;
    const auto unlike = [&](std::size_t i, std::size_t j) {
        return colour[i * 4] != colour[j * 4] || colour[i * 4 + 1] != colour[j * 4 + 1] ||
               colour[i * 4 + 2] != colour[j * 4 + 2];
    };
    std::vector<std::uint8_t> refine(std::size_t(w) * h, 0);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                refine[i] = room.z[i] > 0.0f && ((u > 0 && unlike(i, i - 1)) || (u + 1 < w && unlike(i, i + 1)) ||
                                                 (v > 0 && unlike(i, i - w)) || (v + 1 < h && unlike(i, i + w)));
            }
    });
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int v = rows.start; v < rows.end; ++v)
            for (int u = 0; u < w; ++u) {
                const std::size_t i = std::size_t(v) * w + u;
                if (!refine[i]) continue;
                double t = 0.0;
                Shade_Room_Pixel(scene, view, u, v, Room_Surface(scene, view, u, v, &t), Color_Edge_Samples,
                                 &room.color[i * 4]);
            }
    });
}

}  // namespace

// The room is traced once per view and shared through the scene's prepared rooms.
std::shared_ptr<const Room_Image> Renderer::Prepare_Depth_Room(const View& view) const
{
    const double min_mm = m_description.min_depth_mm, max_mm = m_description.max_depth_mm;
    return m_scene.Internals().rooms.Get(Room_Key_Of(view, true, min_mm, max_mm), [&](Room_Image& room) {
        if (view.distortion == nullptr) {
            const Room_Tracer tracer(m_scene.Internals(), m_scene.Settings().wall_distance_mm, view.rotation,
                                     view.position, view.lens);
            tracer.Trace_Depth(view.ray_x.data(), view.ray_y.data(), min_mm, max_mm, Ir_Samples, Ir_Scale, room);
        } else {
            Trace_Distorted_Room(m_scene, view, true, min_mm, max_mm, room);
        }
    });
}

// The room a colour view sees, shared through the scene's prepared rooms.
std::shared_ptr<const Room_Image> Renderer::Prepare_Color_Room(const View& view) const
{
    return m_scene.Internals().rooms.Get(Room_Key_Of(view, false, 0.0, 0.0), [&](Room_Image& room) {
        if (view.distortion == nullptr) {
            const Room_Tracer tracer(m_scene.Internals(), m_scene.Settings().wall_distance_mm, view.rotation,
                                     view.position, view.lens);
            tracer.Trace_Color(view.ray_x.data(), view.ray_y.data(), room);
        } else {
            Trace_Distorted_Room(m_scene, view, false, 0.0, 0.0, room);
        }
        Refine_Color_Edges(m_scene, view, room);
    });
}

void Renderer::To_Camera(const View& view, const std::vector<Capsule>& world, std::vector<Capsule>& camera,
                         std::vector<Capsule_Tracer>& tracers)
{
    camera = world;
    tracers.clear();
    for (Capsule& c : camera) {
        c.a = view.To_Camera(c.a);
        c.b = view.To_Camera(c.b);
        tracers.emplace_back(c, view.lens);
    }
}

void Renderer::Restore_Room(const View& view, Person_Hits& hits)
{
    const int w = view.lens.width, h = view.lens.height;
    if (!hits.filled) {
        hits.z.assign(view.background_z, view.background_z + std::size_t(w) * h);
        hits.capsule.assign(std::size_t(w) * h, No_Hit);
        hits.filled = true;
    }
    for (int v = hits.v0; v <= hits.v1; ++v) {
        const std::size_t row = std::size_t(v) * w;
        std::copy(view.background_z + row + hits.u0, view.background_z + row + hits.u1 + 1,
                  hits.z.begin() + long(row + hits.u0));
        std::fill(hits.capsule.begin() + long(row + hits.u0), hits.capsule.begin() + long(row + hits.u1 + 1), No_Hit);
    }
    hits.u0 = hits.v0 = 0;
    hits.u1 = hits.v1 = -1;
}

void Renderer::Bound_Person(const View& view, const std::vector<Capsule_Tracer>& tracers, Person_Hits& hits)
{
    int rows_from = view.lens.height, rows_to = -1, cols_from = view.lens.width, cols_to = -1;
    for (const Capsule_Tracer& c : tracers) {
        if (!c.Visible()) continue;
        rows_from = std::min(rows_from, c.V0());
        rows_to = std::max(rows_to, c.V1());
        cols_from = std::min(cols_from, c.U0());
        cols_to = std::max(cols_to, c.U1());
    }
    hits.u0 = hits.v0 = 0;
    hits.u1 = hits.v1 = -1;
    if (rows_to < rows_from) return;
    hits.u0 = cols_from;
    hits.u1 = cols_to;
    hits.v0 = rows_from;
    hits.v1 = rows_to;
}

template <typename Real>
void Renderer::Trace_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, float* z,
                         std::uint8_t* label)
{
    const double y = view.ray_y[v];
    for (std::size_t k = 0; k < tracers.size(); ++k) {
        const Capsule_Tracer& c = tracers[k];
        int from = 0, to = -1;
        if (!c.Visible() || v < c.V0() || v > c.V1() || !c.Row_Span(y, from, to)) continue;
        c.Nearest_Row<Real>(y, &view.ray_x[from], to - from + 1, std::uint8_t(k), &z[from], &label[from]);
    }
}

void Renderer::Shade_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, int from, int to,
                         const float* z, const std::uint8_t* label, std::vector<double>& values)
{
    const double y = view.ray_y[v];
    values.resize(std::size_t(view.lens.width));
    For_Each_Run(label, from, to, [&](std::uint8_t k, int u, int end) {
        if (k != No_Hit) tracers[k].Shade_Row(y, &view.ray_x[u], &z[u], end - u, &values[u]);
    });
}

void Renderer::Write_Depth_Streams(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                                   std::uint64_t index, Frame_Set& out)
{
    const View& view = m_depth_view;
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t n = std::size_t(w) * h;
    Restore_Room(view, m_depth_hits);
    Bound_Person(view, tracers, m_depth_hits);
    for (int v = m_depth_hits.v0; v <= m_depth_hits.v1; ++v) {
        const std::size_t row = std::size_t(v) * w;
        Trace_Row<double>(view, tracers, v, &m_depth_hits.z[row], &m_depth_hits.capsule[row]);
    }
    out.depth_width = w;
    out.depth_height = h;
    out.depth.resize(n);
    out.ir.resize(m_selection.ir ? n : 0);
    out.points.resize(m_selection.points ? n * 3 : 0);
    out.body_index.resize(n);
    const Person_Hits& hits = m_depth_hits;
    Dropouts dropouts(index, m_description.seed);
    for (int v = 0; v < h; ++v) {
        // A silhouette edge compares a pixel with its right and lower neighbours: only pixels
        // next to or inside the person's rectangle can be on one; the others show the room.
        int from = w, to = w - 1;
        if (v >= hits.v0 - 1 && v <= hits.v1) {
            from = std::max(0, hits.u0 - 1);
            to = hits.u1;
        }
        Write_Depth_Row(v, from, to, index, dropouts, out);
        if (m_selection.ir && !m_own_ir)
            Write_Ir_Row(view, hits, m_background_ir, v, from, to, capsules, tracers, &out.ir[std::size_t(v) * w]);
        if (m_selection.points) Write_Points_Row(v, out);
    }
    if (m_selection.ir && m_own_ir) Write_Own_Ir(capsules, out);
    End_Streams();
}

void Renderer::Write_Depth_Row(int v, int person_from, int person_to, std::uint64_t index, Dropouts& dropouts,
                               Frame_Set& out) const
{
    const int w = m_depth_view.lens.width, h = m_depth_view.lens.height;
    const std::size_t row = std::size_t(v) * w;
    const float* z = &m_depth_hits.z[row];
    const std::uint8_t* label = &m_depth_hits.capsule[row];
    const std::uint16_t* room = &m_background_mm[row];
    std::uint16_t* depth = &out.depth[row];
    std::uint8_t* body = &out.body_index[row];
    const Pixel_Noise noise(index, m_description.seed);
    const double min_mm = m_description.min_depth_mm, max_mm = m_description.max_depth_mm;
    const auto room_pixels = [&](int from, int to) {
        if (to <= from) return;
        std::memcpy(depth + from, room + from, std::size_t(to - from) * sizeof(std::uint16_t));
        std::memset(body + from, 255, std::size_t(to - from));
    };
    room_pixels(0, std::min(person_from, w));
    room_pixels(person_to + 1, w);
    for (int u = person_from; u <= person_to; ++u) {
        const double mm = z[u];
        bool hole = !(mm >= min_mm && mm <= max_mm);
        // Silhouette pixels next to a large depth jump lose their depth half the time.
        if (!hole && u + 1 < w && v + 1 < h) {
            const bool edge = (label[u + 1] != label[u] && std::fabs(z[u + 1] - z[u]) > Edge_Jump_Mm) ||
                              (label[u + w] != label[u] && std::fabs(z[u + w] - z[u]) > Edge_Jump_Mm);
            hole = edge && noise.Bits(row + u) > Pixel_Noise::Half;
        }
        depth[u] = hole ? 0 : std::uint16_t(Round_Positive(mm));
        body[u] = (label[u] != No_Hit && depth[u] != 0) ? 0 : 255;
    }
    for (; dropouts.Next() < row + std::size_t(w); dropouts.Skip()) {
        const std::size_t u = dropouts.Next() - row;
        depth[u] = 0;
        body[u] = 255;
    }
}

void Renderer::Write_Ir_Row(const View& view, const Person_Hits& hits, const std::uint16_t* room, int v,
                            int person_from, int person_to, const std::vector<Capsule>& capsules,
                            const std::vector<Capsule_Tracer>& tracers, std::uint16_t* ir)
{
    const int w = view.lens.width;
    const std::size_t row = std::size_t(v) * w;
    std::memcpy(ir, &room[row], std::size_t(w) * sizeof(std::uint16_t));
    if (v < hits.v0 || v > hits.v1) return;
    const int from = std::max(person_from, hits.u0), to = person_to;
    Shade_Row(view, tracers, v, from, to, &hits.z[row], &hits.capsule[row], m_row);
    for (int u = from; u <= to; ++u) {
        const std::uint8_t k = hits.capsule[row + u];
        if (k == No_Hit) continue;
        const double depth = hits.z[row + u];
        ir[u] = std::uint16_t(std::min(65535.0, capsules[k].material.ir * m_row[u] * Ir_Scale / std::max(depth, 1.0)));
    }
}

void Renderer::Write_Own_Ir(const std::vector<Capsule>& capsules, Frame_Set& out)
{
    const View& view = m_ir_view;
    const int w = view.lens.width, h = view.lens.height;
    m_ir_tracers.clear();
    for (const Capsule& c : capsules) m_ir_tracers.emplace_back(c, view.lens);
    Person_Hits& hits = m_ir_hits;
    Restore_Room(view, hits);
    Bound_Person(view, m_ir_tracers, hits);
    for (int v = hits.v0; v <= hits.v1; ++v) {
        const std::size_t row = std::size_t(v) * w;
        Trace_Row<double>(view, m_ir_tracers, v, &hits.z[row], &hits.capsule[row]);
    }
    // Without distortion the view's image is the frame's.
    if (m_ir_distortion) m_ir_work.resize(std::size_t(w) * h);
    std::uint16_t* image = m_ir_distortion ? m_ir_work.data() : out.ir.data();
    for (int v = 0; v < h; ++v)
        Write_Ir_Row(view, hits, m_ir_room->ir.data(), v, hits.u0, hits.u1, capsules, m_ir_tracers,
                     image + std::size_t(v) * w);
    if (!m_ir_distortion) return;
    const Lens& lens = m_ir_distortion->Output_Lens();
    std::copy(m_distorted_ir_room->ir.begin(), m_distorted_ir_room->ir.end(), out.ir.begin());
    cv::Mat frame(lens.height, lens.width, CV_16UC1, out.ir.data());
    m_ir_distortion->Resample_Rect(cv::Mat(h, w, CV_16UC1, m_ir_work.data()), hits.u0, hits.u1, hits.v0, hits.v1,
                                   frame);
}

void Renderer::Write_Points_Row(int v, Frame_Set& out) const
{
    const View& view = m_depth_view;
    const int w = view.lens.width;
    const std::size_t row = std::size_t(v) * w;
    const std::uint16_t* depth = &out.depth[row];
    const float* ray_x = view.ray_x.data();
    float* p = &out.points[row * 3];
    const float y = view.ray_y[v];
    int u = 0;
#if defined(__SSE2__)
    // Four points (three blocks of x, y, z) at a time; aligned rows bypass the cache.
    const bool aligned = reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
    const __m128 ys = _mm_set1_ps(y);
    for (; u + 4 <= w; u += 4, p += 12) {
        const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + u));
        const __m128 z = _mm_cvtepi32_ps(_mm_unpacklo_epi16(four, _mm_setzero_si128()));
        const __m128 x = _mm_mul_ps(_mm_loadu_ps(ray_x + u), z);
        const __m128 xy01 = _mm_unpacklo_ps(x, _mm_mul_ps(ys, z));  // x0 y0 x1 y1
        const __m128 xy23 = _mm_unpackhi_ps(x, _mm_mul_ps(ys, z));  // x2 y2 x3 y3
        const __m128 zz_xy1 = _mm_shuffle_ps(z, xy01, _MM_SHUFFLE(3, 2, 1, 0));  // z0 z1 x1 y1
        const __m128 zz_xy3 = _mm_shuffle_ps(z, xy23, _MM_SHUFFLE(3, 2, 3, 2));  // z2 z3 x3 y3
        const __m128 b0 = _mm_shuffle_ps(xy01, zz_xy1, _MM_SHUFFLE(2, 0, 1, 0));   // x0 y0 z0 x1
        const __m128 b1 = _mm_shuffle_ps(zz_xy1, xy23, _MM_SHUFFLE(1, 0, 1, 3));   // y1 z1 x2 y2
        const __m128 b2 = _mm_shuffle_ps(zz_xy3, zz_xy3, _MM_SHUFFLE(1, 3, 2, 0)); // z2 x3 y3 z3
        if (aligned) {
            _mm_stream_ps(p, b0);
            _mm_stream_ps(p + 4, b1);
            _mm_stream_ps(p + 8, b2);
        } else {
            _mm_storeu_ps(p, b0);
            _mm_storeu_ps(p + 4, b1);
            _mm_storeu_ps(p + 8, b2);
        }
    }
#endif
    for (; u < w; ++u, p += 3) {
        const std::uint16_t mm = depth[u];
        p[0] = ray_x[u] * mm;
        p[1] = y * mm;
        p[2] = mm;
    }
}

void Renderer::Write_Color(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                           Frame_Set& out)
{
    const View& view = m_color_view;
    const int w = view.lens.width, h = view.lens.height;
    const std::size_t row_bytes = std::size_t(w) * 4;
    // One row of hits at a time: the person's columns are traced and drawn over the room in a
    // row that stays in the cache; the room's other columns go straight to the image.
    Person_Hits& hits = m_color_hits;
    Bound_Person(view, tracers, hits);
    hits.z.resize(std::size_t(w));
    hits.capsule.resize(std::size_t(w));
    m_color_row.resize(std::size_t(w));
    m_color_pixels.resize(std::size_t(w));
    out.color_width = w;
    out.color_height = h;
    out.color.resize(row_bytes * h);
    for (int v = 0; v < h; ++v) {
        const std::size_t row = std::size_t(v) * w;
        const std::uint8_t* room = &m_background_color[row * 4];
        if (v < hits.v0 || v > hits.v1) {
            Stream_Row(&out.color[row * 4], room, row_bytes);
            continue;
        }
        const int from = hits.u0, to = hits.u1;
        std::copy(&view.background_z[row + from], &view.background_z[row + to] + 1, &hits.z[from]);
        std::fill(&hits.capsule[from], &hits.capsule[to] + 1, No_Hit);
        Trace_Row<float>(view, tracers, v, hits.z.data(), hits.capsule.data());
        // The person's columns widened to whole 16-byte blocks [block_from, block_to).
        const int block_from = from & ~3, block_to = std::min(w, (to + 4) & ~3);
        std::uint32_t* drawn = &m_color_pixels[std::size_t(block_from)];
        std::memcpy(drawn, room + block_from * 4, std::size_t(block_to - block_from) * 4);
        const double y = view.ray_y[v];
        float* shade = m_color_row.data();
        For_Each_Run(hits.capsule.data(), from, to, [&](std::uint8_t k, int u, int end) {
            if (k == No_Hit) return;
            tracers[k].Shade_Row(y, &view.ray_x[u], &hits.z[u], end - u, &shade[u]);
            Draw_Run(capsules[k].material, &shade[u], end - u, &m_color_pixels[u]);
        });
        std::uint8_t* image = &out.color[row * 4];
        Stream_Row(image, room, std::size_t(block_from) * 4);
        Stream_Row(image + block_from * 4, drawn, std::size_t(block_to - block_from) * 4);
        Stream_Row(image + block_to * 4, room + block_to * 4, std::size_t(w - block_to) * 4);
    }
    End_Streams();
}

void Renderer::Write_Bodies(const Pose& pose, Frame_Set& out) const
{
    out.bodies.clear();
    Body body;
    body.id = 0;
    bool seen = false;
    for (int j = 0; j < 31; ++j) {
        const Vec3 p = m_depth_view.To_Camera(pose[j]);
        Joint& joint = body.joints[j];
        joint.position_mm = {float(p[0]), float(p[1]), float(p[2])};
        float pixel[2];
        if (Pinhole_Geometry::Project(m_geometry.Depth_Lens(), joint.position_mm.data(), pixel)) {
            joint.depth_pixel = {pixel[0], pixel[1]};
            const bool inside = pixel[0] >= 0 && pixel[1] >= 0 && pixel[0] < m_geometry.Depth_Lens().width &&
                                pixel[1] < m_geometry.Depth_Lens().height;
            joint.confidence = inside ? 2 : 1;
            seen = seen || inside;
        }
        float colour_point[3];
        m_geometry.Depth_Point_To_Color_Point(joint.position_mm.data(), colour_point);
        if (Pinhole_Geometry::Project(m_geometry.Color_Lens(), colour_point, pixel)) joint.color_pixel = {pixel[0], pixel[1]};
    }
    if (seen) out.bodies.push_back(body);
}

void Renderer::Render(double scene_time, std::uint64_t index, Frame_Set& out)
{
    const bool person = m_scene.Settings().person;
    const Pose pose = person ? m_scene.Pose_At(scene_time) : Pose{};
    m_world.clear();
    if (person) m_world = Person_Capsules(pose);
    if (m_depth) {
        To_Camera(m_depth_view, m_world, m_camera, m_tracers);
        Write_Depth_Streams(m_camera, m_tracers, index, out);
    } else {
        out.depth_width = out.depth_height = 0;
        out.depth.clear();
        out.ir.clear();
        out.points.clear();
        out.body_index.clear();
    }
    if (m_color) {
        To_Camera(m_color_view, m_world, m_camera, m_tracers);
        Write_Color(m_camera, m_tracers, out);
        if (m_color_distortion)
            m_color_distortion->Distort_Frame(m_distorted_room->color, m_color_hits.u0, m_color_hits.u1, m_color_hits.v0,
                                              m_color_hits.v1, out);
    } else {
        out.color_width = out.color_height = 0;
        out.color.clear();
    }
    out.bodies.clear();
    if (person && m_depth && m_selection.bodies && m_description.body_tracking) Write_Bodies(pose, out);
}

}  // namespace simcam
