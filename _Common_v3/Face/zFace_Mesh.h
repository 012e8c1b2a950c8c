#pragma once

#include "Face_Model_Data.h"
#include "GL_Render_Record.h"
#include "SimpleFaceModelAdapter.h"

#include <QObject>

#include <string>
#include <vector>

// Blendshape face mesh: the face model's mean shape plus weighted blend shapes, scaled,
// with vertex normals, its triangle list and coloured part groups for drawing.
class zFace_Mesh : public QObject
{
    Q_OBJECT

public:
    zFace_Mesh();

    // Loads the face-model file; false (not loaded) when it is missing or malformed.
    bool Load_Model(const std::string &path);

    // The mesh for one weight per expression name. Loads the SDK's default model first when
    // none is loaded. A weight count other than the expression table's length logs a
    // warning and returns false with the outputs untouched.
    bool Get_Deformed_Mesh(const std::vector<float> &weights, std::vector<cml::vector3f> &vertices,
                           std::vector<cml::vector3f> &normals);

    bool Is_Loaded() const { return loaded; }

    // The 53 expression names, in weight order.
    static const std::vector<std::string> &Expression_Names();
    // The SDK's face-model path under the program-files folder.
    static std::string Default_Model_Path();

    float Scale = 0.01f;
    bool Warn_On_Weight_Mismatch = true;
    SimpleFaceModelAdapter Model;
    Face_Model_Data Mesh;
    std::vector<uint16_t> Triangle_List;          // three vertex indices per triangle
    std::vector<Face_Part_Group> Part_Groups;
    std::vector<std::string> Expression_Table;

private:
    bool Model_Fits_Limits();
    void Build_Faces();
    int Build_Vertex_Faces();
    void Compute_Face_Normals();
    void Compute_Vertex_Normals();
    void Fit_Lists();
    void Set_Parts();
    void Build_Part_Groups();
    void Deform(const std::vector<float> &weights);
    void Copy_Out(std::vector<cml::vector3f> &vertices, std::vector<cml::vector3f> &normals);

    bool loaded = false;
};
