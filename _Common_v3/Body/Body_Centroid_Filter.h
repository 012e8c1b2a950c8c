// One-Euro style filter of a 3D centroid (one per tracked person) and its first-order
// low-pass stage.
#pragma once

#include <cml/cml.h>

struct Low_Pass_3D {
    double alpha = 0.17317071954915414;
    cml::vector3f last_input;
    cml::vector3f last_output;
    bool started = false;

    Low_Pass_3D();
    // alpha is clamped to [1e-4, 1] (not above 0 counts 1e-4) and stored.
    cml::vector3f Filter(const cml::vector3f& input, double new_alpha);
    cml::vector3f Filter(const cml::vector3f& input);
};

struct Body_Centroid_Filter {
    double rate = 30.0;
    double min_cutoff = 1.0;
    double beta = 0.0;
    double derivative_cutoff = 1.0;
    double last_time = -1.0;
    double minimum_interval = 0.001;
    Low_Pass_3D value_filter;
    Low_Pass_3D derivative_filter;

    cml::vector3f Filter(const cml::vector3f& point, double time);
    void Set_Min_Cutoff(double cutoff);

    // 1 / (1 + tau x rate) with tau = 1 / (2 pi cutoff), 1e-4 for a zero rate or cutoff or a
    // result not above 0, at most 1.
    static double Alpha(double rate, double cutoff);
};
