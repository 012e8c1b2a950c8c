// Where the AR SDK lives and how its shared libraries are opened.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nvar {

// The program-files root: the override when one is set, else the environment variable
// NVAR_PROGRAM_FILES, else PROGRAMFILES, else "/opt".
std::string Program_Files_Root();
// Sets (non-empty) or clears (empty) the override and closes any opened library.
void Set_Program_Files_Root(const std::string& root);
// "<root>/NVIDIA Corporation/NVIDIA AR SDK"
std::string SDK_Folder();
// "<root>/NVIDIA Corporation/NVIDIA AR SDK/models/" with forward slashes.
std::string SDK_Model_Folder();
// Library file names searched in the SDK folder, in order.
const std::vector<std::string>& Library_Names();

// The address of an exported function of the SDK, or null. Libraries are opened on first use.
void* Find_Function(const char* name);
// True when every function the trackers call resolves.
bool All_Functions_Available();
// Closes the libraries; the next lookup opens them again.
void Close_Libraries();

// Display-adapter descriptions in order (the first is the primary adapter). The default
// asks the operating system; tests install their own list.
using Adapter_List_Source = std::function<std::vector<std::string>()>;
void Set_Adapter_List_Source(Adapter_List_Source source);
std::vector<std::string> Display_Adapters();

// Set when the host asked not to query the OpenGL context for the GPU description.
extern bool Skip_GL_GPU_Query;

// True the first time it is called in the process (the version line is logged once).
bool Take_Version_Log_Once();

}  // namespace nvar
