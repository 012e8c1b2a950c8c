#include "simcam/Types.h"

namespace simcam {

const char* Clock_Unit_Name(Clock_Unit unit)
{
    switch (unit) {
    case Clock_Unit::Millisecond: return "ms";
    case Clock_Unit::Microsecond: return "us";
    case Clock_Unit::Hundred_Nanosecond: return "100ns";
    case Clock_Unit::Nanosecond: return "ns";
    }
    return "us";
}

std::int64_t Ticks_Per_Second(Clock_Unit unit)
{
    switch (unit) {
    case Clock_Unit::Millisecond: return 1000;
    case Clock_Unit::Microsecond: return 1000000;
    case Clock_Unit::Hundred_Nanosecond: return 10000000;
    case Clock_Unit::Nanosecond: return 1000000000;
    }
    return 1000000;
}

}  // namespace simcam
