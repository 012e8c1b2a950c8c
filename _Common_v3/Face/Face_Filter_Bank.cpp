#include "Face_Filter_Bank.h"

#include <opencv2/core/utility.hpp>

namespace {

// Below this many elements a parallel loop costs more than it saves: one filter step takes
// some 20 ns, waking the workers some tens of microseconds (bench/face).
constexpr int Parallel_Minimum = 4096;

// Filters element i of values with filter i; long lists in parallel.
template <typename Value>
void Filter_List(std::vector<Smoothing_Filter> &filters, std::vector<Value> &values, double time)
{
    filters.resize(values.size());
    const int count = static_cast<int>(values.size());
    auto filter_range = [&](const cv::Range &range) {
        for (int i = range.start; i < range.end; ++i)
            values[i] = filters[i].Filter(values[i], time, Smoothing_Filter::One_Euro);
    };
    if (count >= Parallel_Minimum)
        cv::parallel_for_(cv::Range(0, count), filter_range);
    else if (count > 0)
        filter_range(cv::Range(0, count));
}

} // namespace

void Face_Filter_Bank::Set_Parameters(float min_cutoff, float beta, float derivative_cutoff)
{
    for (auto *list : {&Expression_Filters, &Landmark_Filters, &Confidence_Filters})
        for (Smoothing_Filter &filter : *list)
            filter.Set_Parameters(min_cutoff, beta, derivative_cutoff);
    for (Smoothing_Filter *filter : {&Position_Filter, &Pose_Filter, &Rotation_Filter})
        filter->Set_Parameters(min_cutoff, beta, derivative_cutoff);
}

void Face_Filter_Bank::Filter_Face(GL_Render_Record &face)
{
    if (!face.is_valid)
        return;
    const double time = face.timestamp;
    Filter_List(Expression_Filters, face.expression_coefficients, time);
    Filter_List(Landmark_Filters, face.landmarks, time);
    Filter_List(Confidence_Filters, face.landmark_confidences, time);
    face.head_position = Position_Filter.Filter_One_Euro(face.head_position, time);
    face.head_pose = Pose_Filter.Filter_One_Euro(face.head_pose, time);
    face.head_rotation = Rotation_Filter.Filter_One_Euro(face.head_rotation, time);
}
