#pragma once
// Device-independent rules of the Orbbec Astra plug-in: status texts, device kinds and their
// resolutions, the view values of infrared and depth pixels, the colour copy and the conversion of
// the SDK's 19-joint bodies to 31-joint records.

#include <cstdint>

#include <QString>
#include <QVector>

#include <cml/cml.h>

#include "Sensor_Records.h"
#include "astra/capi/astra.h"
#include "astra_core/capi/astra_core.h"
#include "zBody.h"

// The text of an SDK status.
QString Astra_Status_To_String(astra_status_t status);

// The device kind from the colour stream's USB product id; other ids keep `kind`.
int Astra_Kind_From_Product(int product_id, int kind);

// The requested resolutions a device kind starts with (kinds 1 to 3); other kinds keep theirs.
void Astra_Default_Resolutions(int kind, Sensor_Resolution& color, Sensor_Resolution& ir, Sensor_Resolution& depth);

// The modes a host may choose from: drops small, portrait and 25 fps modes and the modes a kind
// does not stream well, then sorts by fps, height and width (all descending).
void Astra_Filter_Resolutions(QVector<Sensor_Resolution>& resolutions, int kind, int stream);

// ---- views and the points grid ----------------------------------------------------------------------

// An image view's size and whether it is a mirror image of its camera's.
struct Astra_View {
    int width = 0;
    int height = 0;
    bool mirrored = true;
};

// The grid cell (column, row, fractional) a pixel of `view` falls on in a points grid of the same
// camera (or one registered into it): scaled to the grid's size (pixel centres stay centres) and
// turned when the two are mirrored differently. False outside the view or the grid.
bool Astra_View_Pixel_To_Grid(const Astra_View& view, const Astra_View& grid, float u, float v, float& column,
                              float& row);

// Texture coordinates of a points grid in a view of its camera, a (u, v) pair per cell in the grid's
// order: the view pixel the cell falls on (the inverse of Astra_View_Pixel_To_Grid, kept inside the
// view) over the view's size. On a view of the grid's size and mirroring a cell (x, y) gets
// (x / width, y / height).
void Astra_Fill_Grid_UVs(const Astra_View& view, const Astra_View& grid, float* uvs);

// Colour camera to infrared (depth) camera of a device kind, metres: the calibration's
// Color_To_Depth, except on kind 2 (Astra Embedded S), whose calibration keeps it identity while
// its cameras sit the family's 25.1 mm apart.
cml::matrix44f_c Astra_Color_To_Infrared_Camera(int kind, const cml::matrix44f_c& calibration_color_to_depth);

// ---- view values --------------------------------------------------------------------------------------

// Grey byte of a 10-bit infrared sample under the IR view gamma (0 counts as 1).
uint8_t Astra_IR_Grey(uint16_t sample, float gamma);

// Depth view scaling from the frame's range in metres.
struct Astra_Depth_Scale {
    int min_mm = 0;
    int span = 1;
};
Astra_Depth_Scale Astra_Depth_Scale_Of(float min_depth, float max_depth);
// Grey value of a depth sample before tinting (not clamped: samples nearer than the minimum give
// values above 255, which wrap when stored as bytes).
int Astra_Depth_Grey(int16_t sample, const Astra_Depth_Scale& scale, float gamma);

// Copies a w x h RGB image shifted by `shift` pixels, optionally mirrored left to right;
// destination pixels outside the image are skipped.
void Astra_Copy_Color(const uint8_t* source, uint8_t* destination, int width, int height, int shift, bool mirrored);

// ---- bodies -------------------------------------------------------------------------------------------

// The 31-joint index of an SDK joint type (types outside the table give Waist).
int Astra_Joint_From_Sdk(int sdk_joint_type);
float Astra_Joint_Confidence(int sdk_joint_status);
// Factor f of the depth push z + 0.3 z f of a joint (0 for joints that stay).
double Astra_Joint_Depth_Factor(int joint);

struct Astra_Body_Frame_Sizes {
    int depth_width = 0, depth_height = 0;
    int color_width = 0, color_height = 0;
    bool depth_mirrored = true;  // the SDK's world x is the camera's left
};

// One SDK body into a record (a body with status below 2 is cleared instead).
void Astra_Convert_Body(const astra_body_t& body, const Astra_Body_Frame_Sizes& sizes, double frame_time,
                        zBody_raw& out);
