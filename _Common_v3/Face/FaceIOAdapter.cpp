/*
 * Lets a sink that keeps no parts still answer a part query with an empty range instead of leaving
 * outputs unset.
 */
#include "FaceIOAdapter.h"

#include <initializer_list>

int32_t FaceIOAdapter::Get_Part(uint32_t, int32_t *face_index, int32_t *num_faces, int32_t *vertex_index,
                                int32_t *num_vertices, int32_t *smoothing_group)
{
    for (int32_t *value : {face_index, num_faces, vertex_index, num_vertices})
        if (value)
            *value = 0;
    if (smoothing_group)
        *smoothing_group = -1;
    return -1;
}
