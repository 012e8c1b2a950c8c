// Geometry the marker detector (and the floor alignment) uses: the built-in point layouts of
// the printed markers, a least-squares plane fit and the choice of the best marker of a list.
#pragma once

#include <QVector>

#include <cml/cml.h>

#include <vector>

#include "zAruco.h"

struct Plane_Fit {
    float radius = 1.0f;                       // largest distance of a point from the centroid
    cml::vector3f centroid{0.0f, 0.0f, 0.0f};
    cml::vector3f normal{0.0f, 1.0f, 0.0f};    // unit length
};

// Grid points inside marker `id` (10, 32, 75, 82 or 86) of side `length` metres, centred on
// the marker, z = 0. Other ids and non-positive lengths print a message and give no points.
std::vector<cml::vector3f> Get_Marker_Points_3D_Default_CML(int id, float length);

// Centroid and normal (direction of least spread) of a point set; either output may be null.
// No points: prints a message and leaves both untouched. An exactly flat set (no inverse of its
// scatter matrix) gets its plane's normal; one point or points on a line leave the normal.
// Returns whether the normal was written.
bool FindLLSQPlane(const std::vector<cml::vector3f>& points, cml::vector3f* centroid, cml::vector3f* normal);

// FindLLSQPlane from the default Plane_Fit, plus the radius (0 for no points).
Plane_Fit Fit_Plane(const std::vector<cml::vector3f>& points);

// Eigenvector of the eigenvalue of largest magnitude by power iteration on (M / max|m|)^8;
// (0, 0, 0) for a zero matrix.
cml::vector3f Dominant_Eigenvector(const cml::matrix33f_c& matrix);

// Rotation by about_z about z, then about_y about y, then about_x about x: the fixed corrections
// between the back-ends' marker frames and the sensor's, whatever Euler order the host uses.
cml::matrix44f_c Marker_Frame_Rotation(float about_z, float about_y, float about_x);

// -1 for no markers, 0 for one; else the valid marker with at least two corners and the
// largest positive weight (first of equal weights); -1 when none qualifies.
int Best_Marker_Index(const QVector<zAruco_Marker>& markers);
