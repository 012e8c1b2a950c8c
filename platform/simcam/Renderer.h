#pragma once
// Renders frame sets of one device pose and mode from the shared scene.

#include "simcam/Geometry.h"
#include "simcam/Scene.h"
#include "simcam/Types.h"

namespace simcam {

class Renderer {
public:
    Renderer(const Scene& scene, const Device_Description& description, const Pinhole_Geometry& geometry,
             const Stream_Selection& selection);
    void Render(double scene_time, std::uint64_t index, Frame_Set& out) const;

private:
    const Scene& m_scene;
    Device_Description m_description;
    Pinhole_Geometry m_geometry;
    Stream_Selection m_selection;
};

}  // namespace simcam
