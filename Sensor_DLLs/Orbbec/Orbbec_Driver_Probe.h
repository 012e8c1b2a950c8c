#pragma once
// Whether the Orbbec driver or SDK is installed: four machine-wide registry keys, then an
// "Orbbec" folder under the program-files folder. Off Windows the registry is an INI file
// named by ORBBEC_REGISTRY_FILE (a key is a group; it counts when it has a child group) and
// the program-files folder is PROGRAMFILES, else /opt.

class Orbbec_Driver_Probe {
public:
    static bool Driver_Found();

private:
    static bool Key_Has_Child_Group(const char* key);
    static bool Program_Folder_Exists();
};
