// One step of the point-based marker-length refinement.
#pragma once

#include <cml/cml.h>

class Marker_Detector_Aruco;

// Compares the marker centre (translation of marker_transform) with the centroid of the
// measured points near the line of sight through it and moves the detector's marker length
// by a tenth of their distance. True when the step size has settled (within 1e-5 of the
// previous step's). A step that finds no points changes nothing and does not converge.
bool Marker_Length_Step(Marker_Detector_Aruco& detector, const cml::matrix44f_c& marker_transform,
                        const float* points, int points_width, int points_height);
