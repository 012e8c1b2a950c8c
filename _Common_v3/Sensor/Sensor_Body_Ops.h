#pragma once
// Free operations on 31-joint bodies used by the sensor's body path: cleaning, plausibility
// checks, repair from the previous frame, leg synthesis, count limits, the cross-checks against
// the deep detector's bodies, and the joint depth statistics files.

#include <array>
#include <string>
#include <vector>

#include <QVector>
#include <cml/cml.h>

#include "Joint_Type.h"
#include "zBody.h"
#include "zDeepBody.h"
#include "zFace.h"

// Stands for "no joint" where an operation picks joints.
constexpr int No_Joint = Joint_Count;

// ---- cleaning and plausibility checks -----------------------------------------------------

// On a valid body: every non-finite joint confidence, previous confidence and speed becomes 0,
// and every joint point (image positions, position, previous position) with a non-finite
// coordinate becomes all zero.
void Sanitize_Body(zBody_raw& body);

// Joints (0 to 30 in order) that are present and whose depth differs from their parent's by
// more than 0.3 m (head and torso, 0 to 10) or 0.8 m (limbs, 11 to 30) are dropped. Invalid
// bodies are left alone.
void Check_Joint_Depths_Against_Parents(zBody_raw& body);

// Lifted joints lie on the body surface: each valid body's joints at a non-zero depth move back
// by a per-joint offset, then the parent-depth check runs.
void Adjust_Body_Joint_Depths(QVector<zBody_raw>& bodies);
// The offset (metres) Adjust_Body_Joint_Depths subtracts for a joint; 0 outside 0 to 30.
float Joint_Depth_Offset(int joint);

// Zeroes the leg or upper-body confidences when their summed bone lengths are out of range.
void Check_Body_Bone_Lengths(zBody_raw& body);
// Chest-Spine length over shoulder width; all confidences become 0 when it is out of
// 0.3 to 1.1 or a length is 0. Returns the ratio (0 when a length is 0).
float Check_Torso_Proportion(zBody_raw& body);
void Check_Body_Proportions(zBody_raw& body);

// Sum of the 31 joint confidences (a body's overall confidence by convention).
float Joint_Confidence_Sum(const zBody_raw& body);

// ---- repair from the previous frame ------------------------------------------------------------

// Missing joints (1 to 30) whose previous confidence was at least 0.3 are placed at their
// previous offset from their parent, with 0.8 of that confidence.
void Fill_Missing_Joints_From_Previous(zBody_raw& body);

// When both lists hold the same, non-zero number of bodies, each valid current body takes its
// previous joint values from the nearest valid previous body (Chest within 0.3 m), and with
// `fill` set fills its missing joints from them.
void Match_Bodies_And_Copy_Joints(QVector<zBody_raw>& current, QVector<zBody_raw>& previous, bool fill);

// Legs for upper-body tracking: mode 1 standing, 2 seated; other modes change nothing.
void Synthesize_Body_Legs(zBody_raw& body, int mode);

// ---- selection -----------------------------------------------------------------------------------

// Removes the least confident body (first on ties) while there are more than `maximum` (> 0).
void Limit_Body_Count(QVector<zBody_raw>& bodies, int maximum);
int Most_Confident_Body_Index(const QVector<zBody_raw>& bodies);
zBody_raw Most_Confident_Body(const QVector<zBody_raw>& bodies);
int Least_Confident_Body_Index(const QVector<zBody_raw>& bodies);
bool Is_T_Pose(const zBody_raw& body);
// rand() / 32767.
float Random_Unit();

// ---- cross-checks against the deep detector's bodies -----------------------------------------

// One left/right decision taken for a body near a deep body's neck.
struct Flip_Record {
    double timestamp = 0.0;     // the sensor body's timestamp, seconds
    cml::vector3f neck;         // the deep body's neck
    bool flipped = false;
};

// Each valid body's joint confidences c become 0.3 c + 0.7 c d with d the matched deep body's.
void Blend_Confidences_With_Deep_Bodies(QVector<zBody_raw>& bodies, const std::vector<zDeepBody_Data>& deep);
// Index of the deep body whose neck is nearest the body's neck within 0.2 m; -1 when none.
int Find_Matching_Deep_Body(const zBody_raw& body, const std::vector<zDeepBody_Data>& deep);
// Swaps the sides of bodies whose deciding limb points the other way than in the matched deep
// body, and repeats recent decisions for bodies without a usable match.
void Correct_Left_Right_With_Deep_Bodies(QVector<zBody_raw>& bodies, const std::vector<zDeepBody_Data>& deep,
                                         std::vector<Flip_Record>& history);
// The reference joint (Neck or Waist) and limb joint that decide left and right for a and b;
// both No_Joint when no pair is usable.
void Choose_Left_Right_Reference_Joints(const zBody_raw& a, const zBody_raw& b, int& reference, int& limb);
void Swap_Body_Left_Right(zBody_raw& body);
bool Bone_Directions_Opposite(const zBody_raw& a, const zBody_raw& b, int i, int j);
bool Directions_Opposite_3D(const cml::vector3f& p, const cml::vector3f& q, const cml::vector3f& r,
                            const cml::vector3f& s);
bool Directions_Opposite_2D(const cml::vector2f& p, const cml::vector2f& q, const cml::vector2f& r,
                            const cml::vector2f& s);

// ---- faces and pixel lookup ---------------------------------------------------------------------

// The point of grid cell (x, y) of a row-major grid of 3 floats per cell; a mirrored grid reads
// column width - 1 - x. Pixels outside the grid (or not finite) give (0, 0, 0); they never wrap
// into a neighbouring row.
cml::vector3f Point_In_Grid(const float* xyz, int width, int height, bool mirrored, cml::vector2f pixel);

// Mean of the finite points among the nose and eye-corner landmarks (27-36, 39, 42, 45) that
// the list holds; (0, 0, 0) when none.
cml::vector3f Face_Center_From_Landmarks(const std::vector<cml::vector3f>& landmarks);

// Has-face flag and Nose joint of a body from its face (null or invalid: no face, Nose zeroed):
// the Nose sits a neck-to-head length from Head towards the face centre, with Head's confidence.
void Point_Nose_To_Face(zBody_raw& body, const zFace_raw* face);

// ---- joint depth statistics ----------------------------------------------------------------

// One sample per joint.
using Joint_Statistics_Row = std::array<float, Joint_Count>;
constexpr int Joint_Statistics_Rows_Per_Dump = 500;

struct Joint_Statistics {
    long samples = 0;
    double mean = 0.0;
    double median = 0.0;
    double mode = 0.0;
};

// Statistics of one joint over the rows: samples are the values above 0 or not a number.
Joint_Statistics Compute_Joint_Statistics(const QVector<Joint_Statistics_Row>& rows, int joint);
// Keeps the newest 500 rows and prints the count; true when 500 rows wait to be dumped.
bool Trim_Joint_Statistics_Rows(QVector<Joint_Statistics_Row>& rows);
// Writes `path_start` + ".csv" and ".txt" and empties the rows (also when a file cannot be written).
void Dump_Joint_Statistics_Rows(QVector<Joint_Statistics_Row>& rows, const std::string& path_start);
// Appends the row, trims, and dumps once 500 rows exist. Returns true when it dumped.
bool Add_Joint_Statistics_Row(QVector<Joint_Statistics_Row>& rows, const Joint_Statistics_Row& row,
                              const std::string& path_start);
// The two files; a file that cannot be opened is skipped.
void Write_Joint_Statistics_Csv(const std::string& path, const QVector<Joint_Statistics_Row>& rows);
void Write_Joint_Statistics_Text(const std::string& path, const QVector<Joint_Statistics_Row>& rows);
