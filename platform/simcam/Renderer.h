#pragma once
// Renders the frame sets of one device pose and stream selection from the shared scene.
// What does not move (floor, wall) is traced at construction, or taken from the scene's prepared
// rooms when a renderer of the same view traced it before; each frame copies it and
// ray-casts the person's capsules, row by row inside the columns each capsule can reach, on
// the caller's thread.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Capsule_Tracer.h"
#include "Lens_Distortion.h"
#include "Scene_Internals.h"
#include "simcam/Geometry.h"
#include "simcam/Scene.h"
#include "simcam/Types.h"

namespace simcam {

class Renderer {
public:
    Renderer(const Scene& scene, const Device_Description& description, const Pinhole_Geometry& geometry,
             const Stream_Selection& selection);
    // Not thread-safe: one renderer renders one frame at a time.
    void Render(double scene_time, std::uint64_t index, Frame_Set& out);

    // One camera's view: lens, pose in the world (camera to world rotation, position) and
    // the normalised ray of every column and row.
    struct View {
        Lens lens;
        std::array<double, 9> rotation{};  // row-major, camera to world
        Vec3 position{};
        std::vector<float> ray_x;
        std::vector<float> ray_y;
        const float* background_z = nullptr;  // depth of the room (the renderer's room image), 0 where nothing is hit
        const Lens_Distortion* distortion = nullptr;  // the lens's own rays when set
        Vec3 To_Camera(const Vec3& world) const;
        Vec3 To_World_Direction(double x, double y, double z) const;
        // World direction of the ray through an image position (pixel centres at whole numbers).
        Vec3 Pixel_Direction(double u, double v) const;
    };

private:
    // The nearest surface per pixel; the person only changes the pixels inside the rectangle
    // [u0, u1] x [v0, v1], the rest holds the room. Colour keeps only the row being drawn.
    struct Person_Hits {
        std::vector<float> z;
        std::vector<std::uint8_t> capsule;  // 255 none
        int u0 = 0, u1 = -1, v0 = 0, v1 = -1;
        bool filled = false;
    };
    void Prepare_Depth_Background();
    // The room a depth view sees (depth, rounded depth, infrared), shared through the scene.
    std::shared_ptr<const Room_Image> Prepare_Depth_Room(const View& view) const;
    // An infrared lens other than the depth lens: the IR view, its room and its distortion.
    void Prepare_Ir_View(const Lens& lens);
    std::shared_ptr<const Room_Image> Prepare_Color_Room(const View& view) const;
    // Sets the rectangle the capsules can cover.
    static void Bound_Person(const View& view, const std::vector<Capsule_Tracer>& tracers, Person_Hits& hits);
    // The nearest capsule per pixel of row v into the row's z and capsule (indexed by column), in
    // double or single precision (Real).
    template <typename Real>
    static void Trace_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, float* z,
                          std::uint8_t* capsule);
    // Shade of the person's pixels of row v, columns [from, to], into values.
    static void Shade_Row(const View& view, const std::vector<Capsule_Tracer>& tracers, int v, int from, int to,
                          const float* z, const std::uint8_t* capsule, std::vector<double>& values);
    // Puts the room back where the last frame's person was.
    static void Restore_Room(const View& view, Person_Hits& hits);
    void Write_Depth_Streams(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                             std::uint64_t index, Frame_Set& out);
    class Dropouts;  // a frame's isolated missing depth pixels, in pixel order
    // One depth row; columns [person_from, person_to] may show the person or a silhouette edge.
    void Write_Depth_Row(int v, int person_from, int person_to, std::uint64_t index, Dropouts& dropouts,
                         Frame_Set& out) const;
    // One infrared row of a view from its hits: the room's (`room`, the view's whole image), the
    // person shaded in columns [person_from, person_to].
    void Write_Ir_Row(const View& view, const Person_Hits& hits, const std::uint16_t* room, int v, int person_from,
                      int person_to, const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers,
                      std::uint16_t* ir);
    // The infrared image through the IR view, from its own hits of the person (depth camera
    // coordinates, `capsules`).
    void Write_Own_Ir(const std::vector<Capsule>& capsules, Frame_Set& out);
    // Points of a depth row from its written depth.
    void Write_Points_Row(int v, Frame_Set& out) const;
    void Write_Color(const std::vector<Capsule>& capsules, const std::vector<Capsule_Tracer>& tracers, Frame_Set& out);
    void Write_Bodies(const Pose& pose, Frame_Set& out) const;
    // The capsules in a view's camera coordinates and their tracers.
    static void To_Camera(const View& view, const std::vector<Capsule>& world, std::vector<Capsule>& camera,
                          std::vector<Capsule_Tracer>& tracers);

    const Scene& m_scene;
    Device_Description m_description;
    Pinhole_Geometry m_geometry;
    Stream_Selection m_selection;
    bool m_depth = false;
    bool m_color = false;
    View m_depth_view;
    View m_color_view;
    // The room seen by each view, shared with the renderers of the same view, and its images.
    std::shared_ptr<const Room_Image> m_depth_room;
    std::shared_ptr<const Room_Image> m_color_room;
    const std::uint16_t* m_background_ir = nullptr;
    const std::uint16_t* m_background_mm = nullptr;  // the room's depth, 0 out of range
    const std::uint8_t* m_background_color = nullptr;  // B, G, R, A
    Person_Hits m_depth_hits;
    Person_Hits m_color_hits;
    // The person of the frame being rendered, kept between frames to reuse their storage.
    std::vector<Capsule> m_world;
    std::vector<Capsule> m_camera;
    std::vector<Capsule_Tracer> m_tracers;
    std::vector<double> m_row;  // per-pixel values of the depth row being shaded
    std::vector<float> m_color_row;  // the same for colour
    std::vector<std::uint32_t> m_color_pixels;  // the colour row being drawn, B, G, R, A words
    // The infrared camera when its lens is not the depth lens (else IR comes from the depth hits):
    // same pose, its own rays, room and person hits; a distorting lens is drawn through its work
    // lens and resampled.
    bool m_own_ir = false;
    View m_ir_view;
    std::shared_ptr<const Room_Image> m_ir_room;
    Person_Hits m_ir_hits;
    std::vector<Capsule_Tracer> m_ir_tracers;
    std::unique_ptr<Lens_Distortion> m_ir_distortion;
    std::shared_ptr<const Room_Image> m_distorted_ir_room;  // the IR room through the distorting lens
    std::vector<std::uint16_t> m_ir_work;            // the frame's IR through the work lens
    // A distorting colour lens: the colour view is its pinhole work lens.
    std::unique_ptr<Lens_Distortion> m_color_distortion;
    std::shared_ptr<const Room_Image> m_distorted_room;  // the room through the distorting lens
};

}  // namespace simcam
