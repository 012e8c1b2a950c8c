#include "simcam/Scene.h"

namespace simcam {

struct Scene::Impl {
    std::vector<std::uint8_t> wall_texture;
    double texel_mm = 2.0;
};

Scene::Scene(const Scene_Settings& settings) : m_settings(settings), m_impl(std::make_unique<Impl>()) {}
Scene::~Scene() = default;

Pose Scene::Pose_At(double) const { return Pose{}; }
double Scene::Trace(const std::array<double, 3>&, const std::array<double, 3>&, double) const { return 0.0; }
const std::vector<std::uint8_t>& Scene::Wall_Texture() const { return m_impl->wall_texture; }
double Scene::Wall_Texel_Mm() const { return m_impl->texel_mm; }

const Scene& Shared_Scene()
{
    static const Scene scene;
    return scene;
}

}  // namespace simcam
