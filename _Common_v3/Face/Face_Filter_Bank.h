#pragma once

#include "GL_Render_Record.h"
#include "Smoothing_Filter.h"

#include <vector>

// One-Euro smoothing of one tracked face over time: a filter per expression coefficient,
// landmark and landmark confidence, and one each for the position, pose and rotation.
// Filters keep their state between frames; a list filter is reset only by shrinking the
// list below its index.
class Face_Filter_Bank
{
public:
    // The three One-Euro parameters, for the filters that exist now.
    void Set_Parameters(float min_cutoff, float beta, float derivative_cutoff);

    // Replaces the values of a valid record by their smoothed values; an invalid record is
    // neither changed nor does it advance the filters.
    void Filter_Face(GL_Render_Record &face);

    std::vector<Smoothing_Filter> Expression_Filters;
    std::vector<Smoothing_Filter> Landmark_Filters;
    std::vector<Smoothing_Filter> Confidence_Filters;
    Smoothing_Filter Position_Filter;
    Smoothing_Filter Pose_Filter;
    Smoothing_Filter Rotation_Filter;
};
