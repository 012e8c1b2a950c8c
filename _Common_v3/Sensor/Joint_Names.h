#pragma once
// Display names of the 31 body joints.

#include <string>

// "Waist" ... "Thumb R" (left and right marked by a trailing " L" or " R"); "Unknown" outside 0 to 30.
std::string Joint_Type_To_String(int joint);
