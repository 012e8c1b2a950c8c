// Poisson reconstruction: the merged point cloud of all sensors, down-sampled, with normals
// each oriented towards the sensor that saw its point, reconstructed and trimmed by density.
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <omp.h>

#include "Export_Log.h"
#include "MeshFusionSolver.h"

namespace {

constexpr size_t kMinPoints = 100;

bool Has_Grid(const TVX_Frame_Data& f) {
    return f.grid_width > 0 && f.grid_height > 0 && f.points && f.points.size() >= f.cell_count() * 3;
}

bool Has_Colors(const TVX_Frame_Data& f) {
    const size_t pixels = f.color_pixel_count();
    const bool image = pixels > 0 && ((f.color_rgb && f.color_rgb.size() >= pixels * 3) ||
                                      (f.color_rgba && f.color_rgba.size() >= pixels * 4));
    return image && f.uvs && f.uvs.size() >= f.cell_count() * 2;
}

Eigen::Vector3d Sensor_Position(const TVX_Frame_Data& f) {
    return Eigen::Vector3d(f.transform(0, 3), f.transform(1, 3), f.transform(2, 3));
}

// Appends the set, finite points of every active sensor with colours from the texel under
// each point's texture coordinate (black outside the image); no colours at all when some
// sensor has no image or no texture coordinates. viewpoints receives, per point, the
// position of the sensor that saw it.
void Merge_Cloud(const std::vector<TVX_Frame_Data>& frames, open3d::geometry::PointCloud& cloud,
                 std::vector<Eigen::Vector3d>& viewpoints) {
    bool all_colored = true;
    std::vector<uint8_t> rgb;
    for (const TVX_Frame_Data& f : frames) {
        if (!f.active || !Has_Grid(f))
            continue;
        const Eigen::Vector3d sensor = Sensor_Position(f);
        const bool colored = Has_Colors(f);
        if (colored) {
            rgb.resize(f.cell_count() * 3);
            Cell_Colors(f, rgb.data(), nullptr);
        }
        const float* p = f.points.data();
        for (size_t i = 0, n = f.cell_count(); i < n; ++i, p += 3) {
            if ((p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f) || !std::isfinite(p[0]) || !std::isfinite(p[1]) ||
                !std::isfinite(p[2]))
                continue;
            cloud.points_.emplace_back(p[0], p[1], p[2]);
            viewpoints.push_back(sensor);
            if (colored) {
                constexpr double k = 1.0 / 255.0;
                cloud.colors_.emplace_back(rgb[3 * i] * k, rgb[3 * i + 1] * k, rgb[3 * i + 2] * k);
            } else {
                all_colored = false;
            }
        }
    }
    if (!all_colored)
        cloud.colors_.clear();
}

// Turns every normal of cloud towards the sensor that saw its point: the sensor of the
// nearest point of merged (the cloud before down-sampling). One common centre would flip
// normals on the far side of a subject that the sensors surround.
void Orient_Towards_Own_Sensors(open3d::geometry::PointCloud& cloud, const open3d::geometry::PointCloud& merged,
                                const std::vector<Eigen::Vector3d>& viewpoints) {
    if (!cloud.HasNormals() || viewpoints.size() != merged.points_.size())
        return;
    const open3d::geometry::KDTreeFlann tree(merged);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < long(cloud.points_.size()); ++i) {
        std::vector<int> nearest(1);
        std::vector<double> distance(1);
        if (tree.SearchKNN(cloud.points_[size_t(i)], 1, nearest, distance) < 1)
            continue;
        Eigen::Vector3d& n = cloud.normals_[size_t(i)];
        if (n.dot(viewpoints[size_t(nearest[0])] - cloud.points_[size_t(i)]) < 0.0)
            n = -n;
    }
}

// Removes the vertices whose density lies below the trim percentile.
void Trim_By_Density(open3d::geometry::TriangleMesh& mesh, const std::vector<double>& densities, double trim) {
    if (!(trim > 0.0) || densities.empty() || densities.size() != mesh.vertices_.size())
        return;
    std::vector<double> sorted = densities;
    std::sort(sorted.begin(), sorted.end());
    const size_t at = std::min(size_t(double(sorted.size()) * 0.01 * trim), sorted.size() - 1);
    const double threshold = sorted[at];
    std::vector<bool> remove(densities.size());
    for (size_t i = 0; i < densities.size(); ++i)
        remove[i] = densities[i] < threshold;
    mesh.RemoveVerticesByMask(remove);
}

}  // namespace

bool MeshFusionSolver::SolvePoisson(const std::vector<TVX_Frame_Data>& frames, const Meshing_Settings& s,
                                    float scale, Fused_Data& fused) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<CameraView> views;
    if (s.Mesh_Fusion_Texture_Method != 0)
        views = BuildCameraViews(frames);

    auto merged = std::make_shared<open3d::geometry::PointCloud>();
    std::vector<Eigen::Vector3d> viewpoints;
    Merge_Cloud(frames, *merged, viewpoints);
    if (merged->points_.size() < kMinPoints) {
        Export_Log(2, "MeshFusionSolver Poisson: too few points (%zd)\n", merged->points_.size());
        return false;
    }
    auto cloud = merged;

    ReportProgress(10);
    const double voxel = std::isfinite(s.Poisson_Voxel_Size) ? std::max(double(s.Poisson_Voxel_Size), 0.001) : 0.001;
    if (auto down = cloud->VoxelDownSample(voxel); down && down->points_.size() > kMinPoints)
        cloud = down;

    ReportProgress(15);
    cloud->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(4.0 * voxel, s.Poisson_Normal_Neighbors), true);
    Orient_Towards_Own_Sensors(*cloud, *merged, viewpoints);

    ReportProgress(20);
    // Every thread OpenMP may use (all cores unless OMP_NUM_THREADS limits them).
    auto [mesh, densities] = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
        *cloud, size_t(std::max(s.Poisson_Depth, 1)), 0.0f, s.Poisson_Scale, s.Poisson_Linear_Fit,
        omp_get_max_threads());
    if (!mesh || mesh->vertices_.empty() || mesh->triangles_.empty()) {
        Export_Log(2, "MeshFusionSolver Poisson: reconstruction produced no triangles\n");
        return false;
    }
    // The reconstruction gives every vertex a colour, black for a cloud without colours.
    if (!cloud->HasColors())
        mesh->vertex_colors_.clear();
    Trim_By_Density(*mesh, densities, double(s.Poisson_Trim));
    if (mesh->vertices_.empty() || mesh->triangles_.empty()) {
        Export_Log(2, "MeshFusionSolver Poisson: no triangles remain after density trimming\n");
        return false;
    }

    ReportProgress(40);
    mesh->ComputeVertexNormals(true);
    mesh->ComputeTriangleNormals(true);
    const size_t vertex_count = mesh->vertices_.size(), triangle_count = mesh->triangles_.size();

    Texture_Dispatch(*mesh, views, s, scale, fused);

    ReportProgress(100);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Export_Log(1, "MeshFusionSolver Poisson: completed in %.2f sec (%zd verts, %zd tris)\n", seconds, vertex_count,
               triangle_count);
    return true;
}
