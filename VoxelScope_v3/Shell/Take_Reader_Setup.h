#pragma once
// How the batch worker sets up the take reader of one clip: what each frame is decoded
// into, the clip's filters and crops, and the clip and timeline transforms.
#include <array>

#include <cml/cml.h>

#include "Timeline_Settings.h"

class TVX_Reader;

// Rotation from three angles in degrees about X, Y and Z (Euler order zyx) with the
// translation in the fourth column.
cml::matrix44f_c Transform_From_Degrees(const std::array<float, 3>& rotation, const std::array<float, 3>& position);

// Sets the reader's load options, clip settings and both transforms before it is opened.
void Configure_Take_Reader(TVX_Reader& reader, const Timeline_Clip& clip, const Output_Settings& output);

// Sets only what decides whether the clip's take opens, as its frames will be read (whether its
// points are wanted, and at which resolution raw depth is mapped), for a reader that looks at
// the take's times alone: such a reader opens a take exactly when the clip's reader does.
void Configure_Take_Scan(TVX_Reader& reader, const Timeline_Clip& clip, const Output_Settings& output);

// Whether the clip's transform, the timeline's global offset, the clip's offset transform
// and their product are all finite (a pose read in range may still overflow when composed).
bool Clip_Transforms_Finite(const Timeline_Clip& clip, const Output_Settings& output);
