#include "TVX_Frame_Data.h"

TVX_Frame_Data::TVX_Frame_Data()
{
    transform.zero();
}

void TVX_Frame_Data::Reset()
{
    consumed = true;
    frame_number = 0;
    frame_rate = 0.0f;
    load_time = -1.0;
    transform.zero();

    color_buffer_size = 0;
    color_width = color_height = 0;
    color_copy_width = color_copy_height = 0;
    color_timestamp = 0.0;
    points_timestamp = 0.0;
    grid_width = grid_height = 0;
    nearest_distance = farthest_distance = 0.0f;
    body_ids_size = 0;
    audio_size = 0;
    audio_format_1 = audio_format_2 = 0;
    audio_format_3 = 0;
    audio_format_4 = audio_format_5 = 0;

    const float initial_box[6] = {-100.0f, -100.0f, 0.0f, -100.0f, -100.0f, 100.0f};
    for (int i = 0; i < 6; ++i)
        box[i] = initial_box[i];

    bodies.clear();
    bodies_2D.clear();
    faces.clear();
    markers.clear();
    mesh_vertices.clear();
    mesh_uvs.clear();
    mesh_faces.clear();
    mesh_normals.clear();
    per_sensor_lists.clear();
    board.value = 0.0;

    color_rgb.reset();
    color_rgba.reset();
    color_copy.reset();
    points.reset();
    depth_image.reset();
    uvs.reset();
    normals.reset();
    depth_image_zero = normals_zero = uvs_default = false;
    body_ids.reset();
    audio.reset();
}

void TVX_Frame_Data::Detach_Buffers()
{
    // A copy that is the image itself counts as no other record's.
    const bool copy_is_image = color_copy.same_storage(color_rgb);
    if (copy_is_image)
        color_copy.reset();
    color_rgb.detach();
    color_rgba.detach();
    if (copy_is_image)
        color_copy = color_rgb;
    else
        color_copy.detach();
    points.detach();
    depth_image.detach();
    uvs.detach();
    normals.detach();
    body_ids.detach();
    audio.detach();
}

void Empty_Body_IDs(TVX_Frame_Data &frame)
{
    frame.body_ids.reset();
    frame.body_ids_size = 0;
}

void Empty_Audio(TVX_Frame_Data &frame)
{
    frame.audio.reset();
    frame.audio_size = 0;
    frame.audio_format_1 = frame.audio_format_2 = 0;
    frame.audio_format_3 = 0;
    frame.audio_format_4 = frame.audio_format_5 = 0;
}

void TVX_Frame_Data::Separate_Color_Copy()
{
    if (color_copy.same_storage(color_rgb))
        color_copy.detach();
}
