#include "simcam/Scene.h"

#include <algorithm>
#include <cmath>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Scene_Internals.h"

namespace simcam {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr std::uint8_t Wall_Grey = 200;
constexpr double Floor_Tile_Mm = 500.0;  // side of the floor's checker tiles

Material Wall_Look(std::uint8_t grey)
{
    Material m;
    m.bgr = {{grey, grey, grey}};
    m.ir = 0.05 + 0.9 * grey / 255.0;
    return m;
}

Material Floor_Look(bool dark)
{
    Material m;
    m.bgr = dark ? std::array<std::uint8_t, 3>{{70, 90, 110}} : std::array<std::uint8_t, 3>{{110, 130, 150}};
    m.ir = dark ? 0.35 : 0.5;
    return m;
}

// The floor of q, for |q| below 2^62, without a library call.
long Floor_Index(double q)
{
    const long truncated = long(q);
    return truncated - (q < double(truncated) ? 1 : 0);
}

// Joint offsets from the waist of a person standing at the origin, facing -z (millimetres).
const double Rest_Pose[31][3] = {
    {0, 950, 0},       {0, 1100, 0},      {0, 1300, 0},      {0, 1480, 0},      {0, 1600, 0},
    {0, 1720, 0},      {0, 1600, -105},   {-35, 1640, -85},  {35, 1640, -85},   {-75, 1610, -10},
    {75, 1610, -10},   {-100, 920, 0},    {-100, 500, 10},   {-100, 80, 0},     {-100, 20, -150},
    {100, 920, 0},     {100, 500, 10},    {100, 80, 0},      {100, 20, -150},   {-80, 1430, 0},
    {-190, 1410, 0},   {-230, 1130, 0},   {-250, 880, -30},  {-255, 720, -40},  {-230, 800, -70},
    {80, 1430, 0},     {190, 1410, 0},    {230, 1130, 0},    {250, 880, -30},   {255, 720, -40},
    {230, 800, -70}};

const Material Shirt{{{170, 90, 40}}, 0.7};
const Material Trousers{{{60, 50, 45}}, 0.45};
const Material Skin{{{140, 170, 215}}, 0.8};

// Prints `marker` (rows top first, as read from the front) centred at a wall point, on a white
// quiet zone of a fifth of its side.
void Print_Marker(cv::Mat& texture, cv::Mat marker, const std::array<double, 2>& center_mm, double x0, double y0,
                  double texel)
{
    const int side = marker.cols;
    const int quiet = side / 5;
    // Texture rows run upwards in the world: flip the print so it reads correctly from the front.
    cv::flip(marker, marker, 0);
    const int cx = int(std::lround((center_mm[0] - x0) / texel));
    const int cy = int(std::lround((center_mm[1] - y0) / texel));
    cv::Rect white(cx - side / 2 - quiet, cy - side / 2 - quiet, side + 2 * quiet, side + 2 * quiet);
    white &= cv::Rect(0, 0, texture.cols, texture.rows);
    texture(white).setTo(255);
    cv::Rect place(cx - side / 2, cy - side / 2, side, side);
    if ((place & cv::Rect(0, 0, texture.cols, texture.rows)) == place) marker.copyTo(texture(place));
}

void Paint_Marker(cv::Mat& texture, const Scene_Settings& s, double x0, double y0, double texel)
{
    const auto dictionary = cv::aruco::getPredefinedDictionary(s.marker_dictionary);
    const int side = std::max(7, int(std::lround(s.marker_size_mm / texel)));
    cv::Mat marker;
    cv::aruco::drawMarker(dictionary, s.marker_id, side, marker, 1);
    Print_Marker(texture, marker, s.marker_center_mm, x0, y0, texel);
}

// The 16h3 marker: 6 x 6 cells, the border black, the code's bits inside.
void Paint_Mip16h3_Marker(cv::Mat& texture, const Scene_Settings& s, double x0, double y0, double texel)
{
    constexpr int Cells = 6;
    cv::Mat cells(Cells, Cells, CV_8UC1, cv::Scalar(0));
    for (int bit = 0; bit < 16; ++bit)
        if ((s.mip16h3_code >> (15 - bit)) & 1) cells.at<std::uint8_t>(1 + bit / 4, 1 + bit % 4) = 255;
    const int side = std::max(Cells, int(std::lround(s.mip16h3_size_mm / texel)));
    cv::Mat marker;
    cv::resize(cells, marker, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    Print_Marker(texture, marker, s.mip16h3_center_mm, x0, y0, texel);
}

void Paint_Board(cv::Mat& texture, const Scene_Settings& s, double x0, double y0, double texel)
{
    const auto dictionary = cv::aruco::getPredefinedDictionary(s.marker_dictionary);
    const auto board = cv::aruco::CharucoBoard::create(s.board_squares_x, s.board_squares_y,
                                                       float(s.board_square_mm / 1000.0),
                                                       float(s.board_marker_mm / 1000.0), dictionary);
    const int width = int(std::lround(s.board_squares_x * s.board_square_mm / texel));
    const int height = int(std::lround(s.board_squares_y * s.board_square_mm / texel));
    const int margin = int(std::lround(s.board_square_mm / 2 / texel));
    cv::Mat image;
    board->draw(cv::Size(width + 2 * margin, height + 2 * margin), image, margin, 1);
    cv::flip(image, image, 0);
    const int cx = int(std::lround((s.board_center_mm[0] - x0) / texel));
    const int cy = int(std::lround((s.board_center_mm[1] - y0) / texel));
    cv::Rect place(cx - image.cols / 2, cy - image.rows / 2, image.cols, image.rows);
    if ((place & cv::Rect(0, 0, texture.cols, texture.rows)) == place) image.copyTo(texture(place));
}

}  // namespace

double Intersect_Capsule(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, double radius)
{
    const Vec3 ba = b - a;
    const Vec3 oa = o - a;
    const double baba = Dot(ba, ba);
    const double bard = Dot(ba, d);
    const double baoa = Dot(ba, oa);
    const double rdoa = Dot(d, oa);
    const double oaoa = Dot(oa, oa);
    const double dd = Dot(d, d);
    const double qa = baba * dd - bard * bard;
    const double qb = baba * rdoa - baoa * bard;
    const double qc = baba * oaoa - baoa * baoa - radius * radius * baba;
    const double h = qb * qb - qa * qc;
    if (h < 0.0) return -1.0;
    if (qa > 1e-12) {
        const double t = (-qb - std::sqrt(h)) / qa;
        const double y = baoa + t * bard;
        if (y > 0.0 && y < baba) return t > 0.0 ? t : -1.0;
    }
    // End caps: the sphere at the nearer end.
    const double y = (qa > 1e-12) ? baoa + ((-qb - std::sqrt(h)) / qa) * bard : baoa;
    const Vec3 oc = (y <= 0.0) ? oa : o - b;
    const double cb = Dot(d, oc);
    const double cc = Dot(oc, oc) - radius * radius;
    const double ch = cb * cb - dd * cc;
    if (ch <= 0.0) return -1.0;
    const double t = (-cb - std::sqrt(ch)) / dd;
    return t > 0.0 ? t : -1.0;
}

Material Scene::Impl::Wall_Material(double x, double y) const
{
    std::uint8_t grey = Wall_Grey;
    const int tx = int(std::floor((x - texture_x0) / texel_mm));
    const int ty = int(std::floor((y - texture_y0) / texel_mm));
    if (tx >= 0 && ty >= 0 && tx < texture_width && ty < texture_height)
        grey = wall_texture[std::size_t(ty) * texture_width + tx];
    return Wall_Look(grey);
}

Material Scene::Impl::Floor_Material(double x, double z) const
{
    return Floor_Look(((int(std::floor(x / Floor_Tile_Mm)) + int(std::floor(z / Floor_Tile_Mm))) & 1) != 0);
}

int Scene::Impl::Texel_Index(double coordinate, double origin, int count) const
{
    // Truncation is the floor from 0 up; anything below 0 is outside.
    const double index = (coordinate - origin) / texel_mm;
    return index < 0.0 ? -1 : index >= count ? count : int(index);
}

bool Scene::Impl::Uniform_Texels(int tx0, int ty0, int tx1, int ty1, std::uint8_t& grey) const
{
    const auto texel = [&](int tx, int ty) { return wall_texture[std::size_t(ty) * texture_width + tx]; };
    grey = texel(tx0, ty0);
    // Whole blocks of one grey settle it without reading their texels.
    bool blocks_uniform = true;
    for (int by = ty0 / Wall_Block; by <= ty1 / Wall_Block && blocks_uniform; ++by)
        for (int bx = tx0 / Wall_Block; bx <= tx1 / Wall_Block; ++bx)
            if (wall_blocks[std::size_t(by) * block_columns + bx] != grey) {
                blocks_uniform = false;
                break;
            }
    if (blocks_uniform) return true;
    constexpr long Most_Texels_Read = 256;
    if (long(tx1 - tx0 + 1) * (ty1 - ty0 + 1) > Most_Texels_Read) return false;
    for (int ty = ty0; ty <= ty1; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx)
            if (texel(tx, ty) != grey) return false;
    return true;
}

bool Scene::Impl::Uniform_Wall_Material(double x0, double y0, double x1, double y1, Material& out) const
{
    const int tx0 = Texel_Index(x0, texture_x0, texture_width), tx1 = Texel_Index(x1, texture_x0, texture_width);
    const int ty0 = Texel_Index(y0, texture_y0, texture_height), ty1 = Texel_Index(y1, texture_y0, texture_height);
    // The part inside the texture; around it the wall is plain.
    const int ix0 = std::max(tx0, 0), ix1 = std::min(tx1, texture_width - 1);
    const int iy0 = std::max(ty0, 0), iy1 = std::min(ty1, texture_height - 1);
    const bool outside = tx0 < 0 || ty0 < 0 || tx1 >= texture_width || ty1 >= texture_height;
    std::uint8_t grey = Wall_Grey;
    if (ix0 <= ix1 && iy0 <= iy1 && (!Uniform_Texels(ix0, iy0, ix1, iy1, grey) || (outside && grey != Wall_Grey)))
        return false;
    out = Wall_Look(grey);
    return true;
}

bool Scene::Impl::Uniform_Floor_Material(double x0, double z0, double x1, double z1, Material& out) const
{
    constexpr double Largest = 1e15;  // tile numbers stay exact integers
    if (!(std::max({-x0, x1, -z0, z1}) < Largest)) return false;
    const long tx = Floor_Index(x0 / Floor_Tile_Mm), tz = Floor_Index(z0 / Floor_Tile_Mm);
    if (tx != Floor_Index(x1 / Floor_Tile_Mm) || tz != Floor_Index(z1 / Floor_Tile_Mm)) return false;
    out = Floor_Look(((tx + tz) & 1) != 0);
    return true;
}

void Scene::Impl::Index_Wall_Blocks()
{
    block_columns = (texture_width + Wall_Block - 1) / Wall_Block;
    block_rows = (texture_height + Wall_Block - 1) / Wall_Block;
    wall_blocks.assign(std::size_t(block_columns) * block_rows, -1);
    for (int by = 0; by < block_rows; ++by)
        for (int bx = 0; bx < block_columns; ++bx) {
            const int x0 = bx * Wall_Block, x1 = std::min(texture_width, x0 + Wall_Block);
            const int y0 = by * Wall_Block, y1 = std::min(texture_height, y0 + Wall_Block);
            const std::uint8_t grey = wall_texture[std::size_t(y0) * texture_width + x0];
            bool same = true;
            for (int y = y0; y < y1 && same; ++y)
                for (int x = x0; x < x1 && same; ++x) same = wall_texture[std::size_t(y) * texture_width + x] == grey;
            wall_blocks[std::size_t(by) * block_columns + bx] = same ? grey : -1;
        }
}

std::vector<Capsule> Person_Capsules(const Pose& p)
{
    struct Bone {
        int a, b;
        double radius;
        const Material* material;
    };
    static const Bone bones[] = {
        {0, 2, 150, &Shirt},  {2, 3, 70, &Shirt},    {3, 4, 55, &Skin},     {4, 4, 110, &Skin},
        {11, 15, 95, &Trousers}, {11, 12, 80, &Trousers}, {12, 13, 60, &Trousers}, {13, 14, 45, &Trousers},
        {15, 16, 80, &Trousers}, {16, 17, 60, &Trousers}, {17, 18, 45, &Trousers}, {20, 26, 70, &Shirt},
        {20, 21, 50, &Shirt}, {21, 22, 40, &Shirt},  {22, 23, 35, &Skin},   {26, 27, 50, &Shirt},
        {27, 28, 40, &Shirt}, {28, 29, 35, &Skin}};
    std::vector<Capsule> capsules;
    capsules.reserve(std::size(bones));
    for (const Bone& bone : bones) {
        Capsule c;
        c.a = p[bone.a];
        c.b = p[bone.b];
        c.radius = bone.radius;
        c.material = *bone.material;
        capsules.push_back(c);
    }
    return capsules;
}

Scene::Scene(const Scene_Settings& settings) : m_settings(settings), m_impl(std::make_unique<Impl>())
{
    Impl& impl = *m_impl;
    impl.texel_mm = 1.0;  // prints of whole millimetres land on whole texels
    impl.texture_x0 = -2500.0;
    impl.texture_y0 = 0.0;
    impl.texture_width = int(5000.0 / impl.texel_mm);
    impl.texture_height = int(3000.0 / impl.texel_mm);
    cv::Mat texture(impl.texture_height, impl.texture_width, CV_8UC1, cv::Scalar(Wall_Grey));
    Paint_Marker(texture, settings, impl.texture_x0, impl.texture_y0, impl.texel_mm);
    Paint_Mip16h3_Marker(texture, settings, impl.texture_x0, impl.texture_y0, impl.texel_mm);
    Paint_Board(texture, settings, impl.texture_x0, impl.texture_y0, impl.texel_mm);
    // Only the printed part is kept; the wall around it is plain.
    const cv::Rect printed = cv::boundingRect(texture != Wall_Grey);
    impl.texture_x0 += printed.x * impl.texel_mm;
    impl.texture_y0 += printed.y * impl.texel_mm;
    impl.texture_width = printed.width;
    impl.texture_height = printed.height;
    const cv::Mat kept = texture(printed).clone();
    impl.wall_texture.assign(kept.data, kept.data + kept.total());
    impl.Index_Wall_Blocks();
}

Scene::~Scene() = default;

Pose Scene::Pose_At(double seconds) const
{
    Pose pose{};
    const double phase = 2.0 * Pi * seconds / std::max(0.1, m_settings.sway_period_s);
    const double sine = std::sin(phase);
    const double sway = m_settings.sway_amplitude_mm * sine;
    const double swing = 0.35 * sine;  // arm swing, radians
    // The arms swing in opposite directions: cosine and sine of the left and the right angle.
    const double turn[2][2] = {{std::cos(swing), std::sin(swing)}, {std::cos(-swing), std::sin(-swing)}};
    for (int j = 0; j < 31; ++j) {
        Vec3 p{Rest_Pose[j][0], Rest_Pose[j][1], Rest_Pose[j][2]};
        // Arms swing about the shoulder's x axis, in opposite directions.
        const bool left_arm = j >= 21 && j <= 24;
        const bool right_arm = j >= 27 && j <= 30;
        if (left_arm || right_arm) {
            const int shoulder = left_arm ? 20 : 26;
            const double* rotation = turn[left_arm ? 0 : 1];
            const double dy = p[1] - Rest_Pose[shoulder][1];
            const double dz = p[2] - Rest_Pose[shoulder][2];
            p[1] = Rest_Pose[shoulder][1] + dy * rotation[0] - dz * rotation[1];
            p[2] = Rest_Pose[shoulder][2] + dy * rotation[1] + dz * rotation[0];
        }
        // The upper body leans with the sway; the feet stay put.
        const double height_share = std::clamp(p[1] / 1720.0, 0.0, 1.0);
        pose[j] = {p[0] + m_settings.person_position_mm[0] + sway * height_share, p[1],
                   p[2] + m_settings.person_position_mm[1]};
    }
    return pose;
}

double Scene::Trace(const std::array<double, 3>& origin, const std::array<double, 3>& direction,
                    double seconds) const
{
    double best = Intersect_Room(origin, direction, m_settings.wall_distance_mm);
    if (m_settings.person) {
        for (const Capsule& c : Person_Capsules(Pose_At(seconds))) {
            const double t = Intersect_Capsule(origin, direction, c.a, c.b, c.radius);
            if (t > 0.0 && (best < 0.0 || t < best)) best = t;
        }
    }
    return best;
}

const std::vector<std::uint8_t>& Scene::Wall_Texture() const { return m_impl->wall_texture; }
double Scene::Wall_Texel_Mm() const { return m_impl->texel_mm; }

const Scene& Shared_Scene()
{
    static const Scene scene;
    return scene;
}

}  // namespace simcam
