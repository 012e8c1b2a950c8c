// Depth registration against a plain reference: every landing computed on its own, every
// triangle pixel with its own divisions. Registered depth may differ from it only where the
// reference's depth lies on a rounding tie (within a hundredth of a millimetre of n + 0.5), and
// then by 1 mm.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "simcam/Device.h"
#include "simcam/Geometry.h"
#include "simcam/Registry.h"
#include "Yawed_Transform.h"

using namespace simcam;

namespace {

// Builds a slow reference image of depth registered into another camera, then holds Register_Depth
// to it pixel by pixel. The reference constructor does all the work: it splats each landed depth
// pixel over a small footprint, then fills triangles between neighbouring landings, with both
// passes sharing the same output buffers. The test steps a simulated device for its depth frame,
// tolerates only differences at rounding ties, and repeats the call with reused scratch and with
// several band counts.
struct Reference_Landed {
    float pixel[2];
    // Depth in the target camera in mm; 0 means nothing landed, and then pixel must not be used.
    float z;
};

// The registration written straight from its description; `exact` gets the depth before rounding.
class Reference_Registration {
public:
    // Splatting has to finish first, because the triangles are tested against the depths it leaves
    // behind. Quads start at every pixel except the last row and column, which have no neighbour
    // below or to the right.
    Reference_Registration(const Lens& depth_lens, const std::uint16_t* depth, const Rigid_Transform& transform,
                           const Lens& target)
        : m_depth_lens(depth_lens), m_depth(depth), m_transform(transform), m_target(target),
          out(std::size_t(target.width) * target.height, 0), exact(out.size(), 0.0f),
          m_distance(out.size(), 0.0f)
    {
        Splat();
        for (int v = 0; v + 1 < depth_lens.height; ++v)
            for (int u = 0; u + 1 < depth_lens.width; ++u) Fill_Quad(u, v);
    }

private:
    // Carries one depth pixel into the target image: deproject, transform, project. z stays 0 for
    // a hole, for a point that does not project, and for a depth of 65535.5 mm or more, which
    // would round past the 16-bit range.
    Reference_Landed Land(int u, int v) const
    {
        Reference_Landed out{{0.0f, 0.0f}, 0.0f};
        const std::uint16_t mm = m_depth[std::size_t(v) * m_depth_lens.width + u];
        if (mm == 0) return out;
        float p[3], q[3];
        Pinhole_Geometry::Deproject(m_depth_lens, float(u), float(v), float(mm), p);
        Pinhole_Geometry::Apply(m_transform, p, q);
        if (Pinhole_Geometry::Project(m_target, q, out.pixel) && q[2] < 65535.5f) out.z = q[2];
        return out;
    }

    // Both images change together, since the test reads the unrounded depth to decide whether a 1
    // mm difference is a tie.
    void Write(std::size_t i, float z)
    {
        out[i] = std::uint16_t(std::lround(z));
        exact[i] = z;
    }

    // The footprint grows with the ratio of focal lengths but never drops below 0.6 pixels to each
    // side, so every landing inside the image reaches at least one pixel. With fx 1300 over 505.6
    // the ratio is 2.57 and half_x 1.39: a landing at x = 10.0 covers columns 9 to 11.
    void Splat()
    {
        const double sx = m_target.fx / m_depth_lens.fx, sy = m_target.fy / m_depth_lens.fy;
        const float half_x = float(0.5 * std::max(1.0, sx) + 0.1), half_y = float(0.5 * std::max(1.0, sy) + 0.1);
        for (int v = 0; v < m_depth_lens.height; ++v)
            for (int u = 0; u < m_depth_lens.width; ++u) {
                const Reference_Landed l = Land(u, v);
                if (l.z <= 0.0f) continue;
                const float z = float(std::lround(l.z)), occluding = 0.05f * l.z;
                for (int y = std::max(0, int(std::ceil(l.pixel[1] - half_y)));
                     y <= std::min(m_target.height - 1, int(std::floor(l.pixel[1] + half_y))); ++y)
                    for (int x = std::max(0, int(std::ceil(l.pixel[0] - half_x)));
                         x <= std::min(m_target.width - 1, int(std::floor(l.pixel[0] + half_x))); ++x) {
                        const std::size_t i = std::size_t(y) * m_target.width + x;
                        const float dx = l.pixel[0] - float(x), dy = l.pixel[1] - float(y);
                        const float d2 = dx * dx + dy * dy, cell = float(out[i]);
                        // An empty cell is taken, a clearly nearer surface wins, and within 5 %
                        // the landing closest to the pixel centre wins. For 2000 mm the margin is
                        // 100: a cell of 2150 is replaced, one of 2080 only by a closer landing,
                        // one of 1850 stays. Equal distances keep the earlier landing, so scan
                        // order matters.
                        if (out[i] == 0 || z < cell - occluding || (z <= cell + occluding && d2 < m_distance[i])) {
                            Write(i, l.z);
                            m_distance[i] = d2;
                        }
                    }
            }
    }

    // Joins four neighbouring landings into two triangles sharing the diagonal a-c. A missing
    // corner drops the whole quad, and so does a depth spread above 5 % of the nearest corner, so
    // that no surface is stretched across a silhouette: from 2000 mm the farthest corner may lie
    // at 2100.
    void Fill_Quad(int u, int v)
    {
        const Reference_Landed a = Land(u, v), b = Land(u + 1, v), c = Land(u + 1, v + 1), d = Land(u, v + 1);
        if (a.z <= 0.0f || b.z <= 0.0f || c.z <= 0.0f || d.z <= 0.0f) return;
        const float nearest = std::min({a.z, b.z, c.z, d.z}), farthest = std::max({a.z, b.z, c.z, d.z});
        if (farthest - nearest > 0.05f * nearest) return;
        Fill_Triangle(a, b, c);
        Fill_Triangle(a, c, d);
    }

    void Fill_Triangle(const Reference_Landed& a, const Reference_Landed& b, const Reference_Landed& c)
    {
        // Twice the signed area. The weights below are divided by it, so its sign cancels and
        // either winding works; a sliver near zero is dropped before that division.
        const float area = (b.pixel[0] - a.pixel[0]) * (c.pixel[1] - a.pixel[1]) -
                           (c.pixel[0] - a.pixel[0]) * (b.pixel[1] - a.pixel[1]);
        if (std::fabs(area) < 1e-6f) return;
        const int x0 = std::max(0, int(std::ceil(std::min({a.pixel[0], b.pixel[0], c.pixel[0]}))));
        const int x1 = std::min(m_target.width - 1, int(std::floor(std::max({a.pixel[0], b.pixel[0], c.pixel[0]}))));
        const int y0 = std::max(0, int(std::ceil(std::min({a.pixel[1], b.pixel[1], c.pixel[1]}))));
        const int y1 = std::min(m_target.height - 1, int(std::floor(std::max({a.pixel[1], b.pixel[1], c.pixel[1]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x), py = float(y);
                const float wa = ((b.pixel[0] - px) * (c.pixel[1] - py) - (c.pixel[0] - px) * (b.pixel[1] - py)) / area;
                const float wb = ((c.pixel[0] - px) * (a.pixel[1] - py) - (a.pixel[0] - px) * (c.pixel[1] - py)) / area;
                const float wc = 1.0f - wa - wb;
                // The small negative allowance keeps pixels lying on an edge shared by two
                // triangles, which rounding could otherwise push out of both.
                if (wa < -1e-4f || wb < -1e-4f || wc < -1e-4f) continue;
                // Inverse depth is what varies linearly across the image of a plane, so it is
                // interpolated instead of depth. Halfway between 2000 and 2100 mm this gives
                // 2048.8, not 2050.
                const float z = 1.0f / (wa / a.z + wb / b.z + wc / c.z);
                const std::size_t i = std::size_t(y) * m_target.width + x;
                // A triangle replaces splatted depth at a similar or greater distance but not a
                // nearer surface: z = 2000 overwrites 1900 and more, and leaves 1899 alone.
                if (out[i] == 0 || z <= float(out[i]) + 0.05f * z) Write(i, z);
            }
    }

    // The lenses, depth and transform are borrowed, and read only while the constructor runs.
    const Lens& m_depth_lens;
    const std::uint16_t* m_depth;
    const Rigid_Transform& m_transform;
    const Lens& m_target;

public:
    // Declared ahead of exact and m_distance because their initialisers take their size from it.
    std::vector<std::uint16_t> out;
    std::vector<float> exact;

private:
    std::vector<float> m_distance;
};

}  // namespace

TEST(DepthRegistration, MatchesThePlainReferenceUpToRoundingTies)
{
    const Lens depth_640{640, 576, 505.6, 505.6, 319.5, 287.5};
    const Lens depth_640x480{640, 480, 505.6, 421.3, 319.5, 239.5};
    struct Case {
        const char* what;
        Lens depth_lens;
        Lens target;
        Rigid_Transform depth_to_target;
        // Turns the device in the scene, which changes what it sees; the transform to the target
        // is separate.
        double yaw_deg;
    };
    const Case cases[] = {
        {"larger target with a wider lens", depth_640, {1280, 720, 614.4, 614.4, 639.5, 359.5},
         Yawed_Transform(0.0, -32, -2, 4), 0.0},
        {"target pixels wider than the depth pixels", depth_640x480, {640, 480, 307.2, 409.6, 319.5, 239.5},
         Yawed_Transform(0.0, -25, 0.6, 1), 0.0},
        {"turned device, turned and distant target", depth_640, {640, 576, 505.6, 505.6, 330.0, 280.0},
         Yawed_Transform(3.0, -120, -10, 6), 25.0},
        {"target pixels much smaller", depth_640x480, {1280, 960, 1300.0, 1300.0, 640.0, 470.0},
         Yawed_Transform(-1.5, -40, 3, 0), -10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device_Description d = Default_Device("registration", "R2");
        d.pose.yaw_deg = c.yaw_deg;
        d.depth_modes = {{c.depth_lens.width, c.depth_lens.height, 30}};
        d.depth_lens = c.depth_lens;
        Device device(d);
        ASSERT_EQ(device.Open(), Status_OK);
        Stream_Selection s;
        s.depth = d.depth_modes.front();
        ASSERT_EQ(device.Start(s), Status_OK);
        Frame_Set f;
        ASSERT_TRUE(device.Step(f));
        ASSERT_TRUE(device.Step(f));  // another frame's holes

        const Reference_Registration reference(c.depth_lens, f.depth.data(), c.depth_to_target, c.target);
        // Filled with a value other than 0, so a pixel that Register_Depth fails to clear shows up
        // as a difference.
        std::vector<std::uint16_t> registered(reference.out.size(), 7);
        Register_Depth(c.depth_lens, f.depth.data(), c.depth_to_target, c.target, registered.data());
        int filled = 0, ties = 0, faults = 0;
        for (std::size_t i = 0; i < registered.size(); ++i) {
            const int want = reference.out[i], got = registered[i];
            filled += want != 0;
            if (want == got) continue;
            // An exact depth of 1999.496 rounds to 1999; a result of 2000 passes as a tie because
            // 0.496 is within 0.01 of one half.
            const float fraction = reference.exact[i] - std::floor(reference.exact[i]);
            const bool tie = std::abs(want - got) == 1 && std::fabs(fraction - 0.5f) < 0.01f;
            ties += tie;
            if (!tie && ++faults <= 5)
                ADD_FAILURE() << "pixel " << i % c.target.width << "," << i / c.target.width << ": " << got
                              << " mm, reference " << want << " mm (" << reference.exact[i] << ")";
        }
        EXPECT_EQ(faults, 0);
        // Agreement means little on a mostly empty image, so a third must be filled, and ties must
        // stay below 1 % of that.
        EXPECT_GT(filled, int(registered.size()) / 3);
        EXPECT_LT(ties, filled / 100);

        // Calling again with the scratch of the previous call gives the same image.
        std::vector<std::uint16_t> again(registered.size(), 9);
        Register_Depth(c.depth_lens, f.depth.data(), c.depth_to_target, c.target, again.data());
        EXPECT_EQ(again, registered);

        // Drawn in one band, in a few, and in one band per row (the most band borders): the
        // same image byte for byte as the bands the cores choose.
        for (const int bands : {1, 7, c.target.height}) {
            std::vector<std::uint16_t> banded(registered.size(), 9);
            Register_Depth(c.depth_lens, f.depth.data(), c.depth_to_target, c.target, banded.data(), bands);
            EXPECT_TRUE(banded == registered) << bands << " bands";
        }
    }
}
