#include "Take_Reader_Setup.h"

#include "TVX_Reader.h"

#include <cmath>
#include <utility>

namespace {

constexpr float Radians_Per_Degree = 0.017453292f;
// Side of the mask erosion when the timeline asks to erode the body mask.
constexpr int Segmentation_Erosion_Pixels = 3;

void Copy3(float* target, float x, float y, float z) {
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

// Whether an enabled output writes colours or a texture taken from the colour images.
bool Needs_Colors(const Output_Settings& o) {
    const std::pair<bool, bool> outputs[] = {
        {o.Geom_OBJ, o.Geom_OBJ_Texture != 0},
        {o.Geom_PLY, o.Geom_PLY_Texture != 0},
        {o.Geom_Alembic, o.Geom_Alembic_UVs || o.Geom_Alembic_Vertex_Colors != 0},
        {o.Point_Alembic, o.Point_Alembic_Vertex_Colors != 0},
        {o.Point_BGEO, o.Point_BGEO_Colors},
        {o.Point_E57, true},
        {o.Point_GEO, o.Point_GEO_Colors},
        {o.Point_LAS, o.Point_LAS_Colors},
        {o.Point_OBJ, o.Point_OBJ_Colors},
        {o.Point_PCD, o.Point_PCD_Colors},
        {o.Point_PDA, o.Point_PDA_Colors},
        {o.Point_PDB, o.Point_PDB_Colors},
        {o.Point_PDC, o.Point_PDC_Colors},
        {o.Point_PLY, o.Point_PLY_Colors},
        {o.Point_PRT, o.Point_PRT_Colors},
        {o.Point_PTC, o.Point_PTC_Colors},
        {o.Point_PTS, o.Point_PTS_Colors},
        {o.Point_PTX, o.Point_PTX_Colors},
        {o.Point_RIB, o.Point_RIB_Colors},
        {o.Point_XYZ, o.Point_XYZ_Colors},
        {o.Point_UnityCoder, o.Point_UnityCoder_Colors},
        {o.EXR, o.EXR_RGB || o.EXR_Alpha},
    };
    for (const auto& output : outputs)
        if (output.first && output.second)
            return true;
    return o.Needs_Color_Images();
}

TVX_Load_Options Load_Options_For(const Timeline_Clip& clip, const Output_Settings& output) {
    TVX_Load_Options options;
    options.high_res_raw_points = clip.Hirez_Points;
    options.filters_on = 1;
    options.transform_points_by_frame = 0;
    options.body_segmentation_on = output.Body_segmentation;
    options.segmentation_flag = 0;
    options.segmentation_detector = output.Body_segmentation_Method ? 1 : 0;
    options.segmentation_erosion = output.Body_segmentation_Erode ? Segmentation_Erosion_Pixels : 0;
    options.keep_recorded_transform = 1;
    options.build_depth_image = output.Needs_Depth_Images();
    // Point colours and mesh textures are taken from the colour images too.
    const bool color = Needs_Colors(output);
    options.convert_color = color;
    options.decode_color = color;
    options.load_points = output.Needs_Points();
    options.normals = output.Needs_Mesh();
    options.grid_mesh = output.Needs_Mesh();
    options.load_audio = 1;
    options.load_body_ids = 0;
    options.load_bodies = 0;
    options.load_faces = 0;
    options.load_markers = 0;
    options.quads = output.Mesh_Is_Quads;
    options.winding = 1;
    options.mesh_step = output.Mesh_Decimation;
    options.max_edge = 0.075f;
    options.scale = clip.Z_Tweak_Multiplier;
    return options;
}

void Set_Clip_Filters(Clip_Processing_Settings& s, const Timeline_Clip& clip, const Output_Settings& output) {
    s.dark_pixel_removal_on = clip.Remove_Points_Outside_Color;
    s.edge_filter_passes = clip.Edge_Filter;
    s.smoothing_passes = clip.Smooth_Points;
    s.green_screen_on = clip.Green_Screen_Enable;
    s.key_tolerance = clip.Green_Screen_Threshold;
    s.despill_percent = clip.Green_Screen_Spill_Suppression;
    s.mask_erosion = clip.Green_Screen_Erode;
    s.crop_box_on = clip.Crop_pre_transform_use;
    Copy3(s.crop_box_min, clip.Crop_pre_transform_min[0], clip.Crop_pre_transform_min[1], clip.Crop_pre_transform_min[2]);
    Copy3(s.crop_box_max, clip.Crop_pre_transform_max[0], clip.Crop_pre_transform_max[1], clip.Crop_pre_transform_max[2]);
    s.offset_transform_on = clip.Offset_transform_use;
    s.offset_transform = Transform_From_Degrees(clip.Offset_transform_rot, clip.Offset_transform_pos);

    // The settings already hold the crop box's z the way the points measure it.
    s.world_crop_box_on = output.Crop_bbox_use;
    Copy3(s.world_crop_box_min, output.Crop_bbox_minX, output.Crop_bbox_minY, output.Crop_bbox_minZ);
    Copy3(s.world_crop_box_max, output.Crop_bbox_maxX, output.Crop_bbox_maxY, output.Crop_bbox_maxZ);
    s.cylinder_crop_on = output.Crop_cylinder_use;
    Copy3(s.cylinder_a, output.Crop_cylinder_X, output.Crop_cylinder_min, output.Crop_cylinder_Z);
    Copy3(s.cylinder_b, output.Crop_cylinder_X, output.Crop_cylinder_max, output.Crop_cylinder_Z);
    s.cylinder_radius = output.Crop_cylinder_radius;
    s.jitter_on = output.Randomize_points_use;
    Copy3(s.jitter_amplitude, output.Randomize_points_X, output.Randomize_points_Y, output.Randomize_points_Z);
}

}  // namespace

cml::matrix44f_c Transform_From_Degrees(const std::array<float, 3>& rotation, const std::array<float, 3>& position) {
    cml::matrix44f_c m;
    cml::matrix_rotation_euler(m, rotation[0] * Radians_Per_Degree, rotation[1] * Radians_Per_Degree,
                               rotation[2] * Radians_Per_Degree, cml::euler_order_zyx);
    cml::matrix_set_translation(m, position[0], position[1], position[2]);
    return m;
}

void Configure_Take_Reader(TVX_Reader& reader, const Timeline_Clip& clip, const Output_Settings& output) {
    reader.load_options = Load_Options_For(clip, output);
    reader.clip_settings = Clip_Processing_Settings();
    Set_Clip_Filters(reader.clip_settings, clip, output);
    reader.transform_override_on = true;
    reader.transform_override = Transform_From_Degrees(clip.Transform_rot, clip.Transform_pos);
    reader.base_transform_on = true;
    reader.base_transform = Transform_From_Degrees(
        {{output.Global_offset_rotX, output.Global_offset_rotY, output.Global_offset_rotZ}},
        {{output.Global_offset_posX, output.Global_offset_posY, output.Global_offset_posZ}});
}

void Configure_Take_Scan(TVX_Reader& reader, const Timeline_Clip& clip, const Output_Settings& output) {
    // A raw-depth take without its calibration opens only when its points are not wanted.
    const TVX_Load_Options frames = Load_Options_For(clip, output);
    reader.load_options.load_points = frames.load_points;
    reader.load_options.high_res_raw_points = frames.high_res_raw_points;
}

namespace {

bool Is_Finite(const cml::matrix44f_c& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m(r, c)))
                return false;
    return true;
}

}  // namespace

bool Clip_Transforms_Finite(const Timeline_Clip& clip, const Output_Settings& output) {
    const cml::matrix44f_c own = Transform_From_Degrees(clip.Transform_rot, clip.Transform_pos);
    const cml::matrix44f_c global = Transform_From_Degrees(
        {{output.Global_offset_rotX, output.Global_offset_rotY, output.Global_offset_rotZ}},
        {{output.Global_offset_posX, output.Global_offset_posY, output.Global_offset_posZ}});
    cml::matrix44f_c composed = global * own;
    if (clip.Offset_transform_use) {
        const cml::matrix44f_c offset = Transform_From_Degrees(clip.Offset_transform_rot, clip.Offset_transform_pos);
        if (!Is_Finite(offset))
            return false;
        composed = composed * offset;
    }
    return Is_Finite(own) && Is_Finite(global) && Is_Finite(composed);
}
