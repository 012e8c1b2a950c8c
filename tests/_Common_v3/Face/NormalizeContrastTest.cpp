/*
 * Checks Normalize_Contrast on small images built in place. The first test stretches a two-value
 * image in one, three and four channels and looks at the grey ends and the alpha. The second
 * covers a flat image and a 16-bit one.
 */
#include "Normalize_Contrast.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

TEST(NormalizeContrast, StretchesTheGreyRangeOfEachImageKind)
{
    // Grey values 50 and 150 become 0 and 255 in every supported layout.
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(50));
    grey.at<uint8_t>(1, 1) = 150;
    cv::Mat colour, colour_alpha;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(grey, colour_alpha, cv::COLOR_GRAY2BGRA);
    // One alpha value differs from the 255 that cvtColor fills in, so stretched or refilled alpha
    // would show.
    colour_alpha.at<cv::Vec4b>(0, 1)[3] = 17;

    for (cv::Mat image : {grey, colour, colour_alpha}) {
        cv::Mat out;
        Normalize_Contrast(image, out);
        ASSERT_EQ(out.type(), image.type());
        cv::Mat first;
        cv::extractChannel(out, first, 0);
        EXPECT_EQ(first.at<uint8_t>(0, 0), 0) << image.channels();
        EXPECT_EQ(first.at<uint8_t>(1, 1), 255) << image.channels();
    }
    cv::Mat out;
    Normalize_Contrast(colour_alpha, out);
    EXPECT_EQ(out.at<cv::Vec4b>(0, 1)[3], 17) << "alpha is copied back";
    EXPECT_EQ(out.at<cv::Vec4b>(0, 0)[3], 255);
}

TEST(NormalizeContrast, FlatImagesBecomeZeroAndOtherTypesAreLeftAlone)
{
    cv::Mat flat(3, 3, CV_8UC1, cv::Scalar(99));
    // Source and destination are the same Mat, so this covers in-place use too.
    Normalize_Contrast(flat, flat);
    EXPECT_EQ(cv::countNonZero(flat), 0);

    cv::Mat wide(3, 3, CV_16UC1, cv::Scalar(1000));
    wide.at<uint16_t>(0, 0) = 5;
    cv::Mat out = wide.clone();
    Normalize_Contrast(wide, out);
    EXPECT_EQ(cv::norm(out, wide, cv::NORM_INF), 0.0);
}
