#pragma once
// Gathering of a timeline's audio clips into the job that the data fuser mixes into one WAV.
#include <QString>
#include <functional>

#include "Audio_Mix_Job.h"
#include "Timeline_Settings.h"

class DataFuser;

// The job of a timeline: channels, bit depth and rate from its output settings, the export
// range in seconds (start frame to the end of the end frame: end - start + 1 frames, as many
// as the video), and every complete, active ".wav" clip loaded, with its in and out points
// minus audio_start (the earliest first timestamp of the timeline's takes). A clip that cannot
// be loaded is logged and left out, and counted in *failed when given.
Audio_Mix_Job Gather_Timeline_Audio(const Timeline_Settings& timeline, double audio_start, int* failed = nullptr);

// Asked before an existing mix file is replaced while the timeline warns about overwriting;
// true allows the overwrite.
using Confirm_Overwrite = std::function<bool(const QString& existing_path)>;

// Gathers the job and has the fuser write the mix. An existing file is only replaced when the
// timeline does not warn about overwriting or confirm allows it (no confirm: kept). Returns
// the failures: clips that could not be loaded, and the mix when it was not written.
int Export_Timeline_Audio(const Timeline_Settings& timeline, double audio_start, DataFuser* fuser,
                           const Confirm_Overwrite& confirm = Confirm_Overwrite());
