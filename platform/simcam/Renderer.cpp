#include "Renderer.h"

namespace simcam {

Renderer::Renderer(const Scene& scene, const Device_Description& description, const Pinhole_Geometry& geometry,
                   const Stream_Selection& selection)
    : m_scene(scene), m_description(description), m_geometry(geometry), m_selection(selection)
{
}

void Renderer::Render(double, std::uint64_t, Frame_Set&) const {}

}  // namespace simcam
