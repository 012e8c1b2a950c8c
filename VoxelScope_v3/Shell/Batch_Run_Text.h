#pragma once
// Texts and small rules of the main window: durations, estimates, readout colours and the
// output preview's format line.
#include <QString>

struct Output_Settings;

// "%dh %dm %ds": whole hours, minutes and seconds, cut toward zero.
QString Format_Duration(double seconds);

// "Done (took: ...)", or "Done with N errors (took: ...)" when anything failed.
QString Done_Text(int errors, double seconds);

// elapsed / done x (total - done); 0 while nothing is done.
double Estimate_Time_Left(double elapsed_seconds, int done, int total);

// The readout colour rule for a new value v after the previous value p: true with the
// new style sheet when a threshold (80 amber, 90 red) is crossed, false to keep the style.
bool Readout_Style_Change(double v, double p, QString* style);

// The enabled outputs by group ("Geometry: ", "Points: ", "Texture: ", FBX, WAV, zRGBD),
// non-empty groups joined with " - ".
QString Output_Formats_Text(const Output_Settings& settings);

// File name of a path up to its first dot ("shoot.take2.zSettings" gives "shoot").
QString Timeline_Base_Name(const QString& path);

// Progress-bar formats.
constexpr char Progress_Format_Frames[] = "%p% (frame: %v / %m)";
constexpr char Error_Loading_File_Text[] = "ERROR loading file";
constexpr char Stopped_By_User_Text[] = "Stopped by user";
