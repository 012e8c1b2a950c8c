#pragma once

#include <cstdint>

// Sink of the face-model file reader. For each kind of data the reader asks for storage
// of the payload's element count and fills it straight from the file; a null storage
// pointer makes it skip the payload. Counts, sizes and indices are unsigned 32-bit.
// Every operation but Triangle_Index_Count has a default that keeps nothing.
class FaceIOAdapter
{
public:
    // Shape model.
    virtual uint32_t Shape_Mean_Size() { return 0; }
    virtual uint32_t Shape_Basis_Size() { return 0; }
    virtual uint32_t Shape_Mode_Count() { return 0; }
    virtual uint32_t Shape_Eigenvalue_Count() { return 0; }
    virtual float *Shape_Mean(uint32_t) { return nullptr; }
    virtual float *Shape_Basis(uint32_t /*mode_size*/, uint32_t /*mode_count*/) { return nullptr; }
    virtual float *Shape_Eigenvalues(uint32_t) { return nullptr; }

    // Colour model.
    virtual uint32_t Color_Mean_Size() { return 0; }
    virtual uint32_t Color_Basis_Size() { return 0; }
    virtual uint32_t Color_Mode_Count() { return 0; }
    virtual uint32_t Color_Eigenvalue_Count() { return 0; }
    virtual float *Color_Mean(uint32_t) { return nullptr; }
    virtual float *Color_Basis(uint32_t /*mode_size*/, uint32_t /*mode_count*/) { return nullptr; }
    virtual float *Color_Eigenvalues(uint32_t) { return nullptr; }

    // Triangles, three vertex indices each.
    virtual void Resize_Triangles(uint32_t) {}
    virtual uint32_t Triangle_Index_Count() = 0;
    virtual uint16_t *Triangles(uint32_t) { return nullptr; }

    // Texture coordinates.
    virtual void Resize_Texture_Coordinates(uint32_t) {}
    virtual uint32_t Texture_Coordinate_Count() { return 0; }
    virtual float *Texture_Coordinates(uint32_t) { return nullptr; }

    // Blend shapes.
    virtual void Resize_Blend_Shapes(uint32_t) {}
    virtual void Set_Blend_Shape_Name(uint32_t, const char *) {}
    virtual uint32_t Blend_Shape_Count() { return 0; }
    virtual const char *Blend_Shape_Name(uint32_t) { return nullptr; }
    virtual uint32_t Blend_Shape_Size(uint32_t) { return 0; }
    virtual float *Blend_Shape(uint32_t /*index*/, uint32_t) { return nullptr; }

    // iBUG landmark mapping and contours.
    virtual void Resize_Ibug_Landmarks(uint32_t) {}
    virtual uint32_t Ibug_Landmark_Count() { return 0; }
    virtual uint16_t *Ibug_Landmarks(uint32_t) { return nullptr; }
    virtual void Append_Ibug_Landmark_Pair(uint16_t, uint16_t) {}
    virtual void Append_Ibug_Landmark(uint16_t) {}
    virtual void Resize_Ibug_Right_Contour(uint32_t) {}
    virtual uint32_t Ibug_Right_Contour_Count() { return 0; }
    virtual uint16_t *Ibug_Right_Contour(uint32_t) { return nullptr; }
    virtual void Append_Ibug_Right_Contour(uint16_t) {}
    virtual void Resize_Ibug_Left_Contour(uint32_t) {}
    virtual uint32_t Ibug_Left_Contour_Count() { return 0; }
    virtual uint16_t *Ibug_Left_Contour(uint32_t) { return nullptr; }
    virtual void Append_Ibug_Left_Contour(uint16_t) {}

    // Model contours.
    virtual void Resize_Model_Right_Contour(uint32_t) {}
    virtual uint32_t Model_Right_Contour_Count() { return 0; }
    virtual uint16_t *Model_Right_Contour(uint32_t) { return nullptr; }
    virtual void Append_Model_Right_Contour(uint16_t) {}
    virtual void Resize_Model_Left_Contour(uint32_t) {}
    virtual uint32_t Model_Left_Contour_Count() { return 0; }
    virtual uint16_t *Model_Left_Contour(uint32_t) { return nullptr; }
    virtual void Append_Model_Left_Contour(uint16_t) {}

    // Edge topology.
    virtual void Resize_Adjacent_Faces(uint32_t) {}
    virtual uint32_t Adjacent_Face_Count() { return 0; }
    virtual uint16_t *Adjacent_Faces(uint32_t) { return nullptr; }
    virtual void Append_Adjacent_Face(uint16_t) {}
    virtual void Append_Adjacent_Face_Pair(uint16_t, uint16_t) {}
    virtual void Resize_Adjacent_Vertices(uint32_t) {}
    virtual uint32_t Adjacent_Vertex_Count() { return 0; }
    virtual uint16_t *Adjacent_Vertices(uint32_t) { return nullptr; }
    virtual void Append_Adjacent_Vertex(uint16_t) {}
    virtual void Append_Adjacent_Vertex_Pair(uint16_t, uint16_t) {}

    // NVIDIA landmark mapping and contours.
    virtual void Resize_Nvidia_Landmarks(uint32_t) {}
    virtual uint32_t Nvidia_Landmark_Count() { return 0; }
    virtual uint16_t *Nvidia_Landmarks(uint32_t) { return nullptr; }
    virtual void Append_Nvidia_Landmark(uint16_t) {}
    virtual void Resize_Nvidia_Right_Contour(uint32_t) {}
    virtual uint32_t Nvidia_Right_Contour_Count() { return 0; }
    virtual uint16_t *Nvidia_Right_Contour(uint32_t) { return nullptr; }
    virtual void Append_Nvidia_Right_Contour(uint16_t) {}
    virtual void Resize_Nvidia_Left_Contour(uint32_t) {}
    virtual uint32_t Nvidia_Left_Contour_Count() { return 0; }
    virtual uint16_t *Nvidia_Left_Contour(uint32_t) { return nullptr; }
    virtual void Append_Nvidia_Left_Contour(uint16_t) {}

    // Parts.
    virtual void Resize_Parts(uint32_t) {}
    virtual void Set_Part_Name(uint32_t, const char *) {}
    virtual void Set_Part_Material(uint32_t, const char *) {}
    virtual void Set_Part(uint32_t /*index*/, int32_t /*face_index*/, int32_t /*num_faces*/,
                          int32_t /*vertex_index*/, int32_t /*num_vertices*/, int32_t /*smoothing_group*/) {}
    virtual uint32_t Part_Count() { return 0; }
    virtual const char *Part_Name(uint32_t) { return nullptr; }
    virtual const char *Part_Material(uint32_t) { return nullptr; }
    // Writes 0 to the first four outputs and -1 to the smoothing group (null outputs are
    // skipped); returns the part's partition index, -1 here.
    virtual int32_t Get_Part(uint32_t index, int32_t *face_index, int32_t *num_faces, int32_t *vertex_index,
                             int32_t *num_vertices, int32_t *smoothing_group);

protected:
    ~FaceIOAdapter() = default;   // not deleted through this interface
};
