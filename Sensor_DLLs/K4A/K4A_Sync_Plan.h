#pragma once
// Roles and delays of cameras wired for synchronised capture, and the order the host gets them
// in: every subordinate first, the master last.

#include <vector>

struct K4A_Sync_Jacks
{
    bool read = false;  // the device opened and answered
    bool sync_in = false;
    bool sync_out = false;
};

struct K4A_Sync_Entry
{
    int found_index = 0;  // position in discovery order
    int role = 0;         // k4a_wired_sync_mode_t
    int delay_usec = 0;
};

// Delay mode 0: steps of 200 µs; 1: spread over one 30 fps frame period; other: none.
// Without two cameras or without a master candidate (sync out connected, sync in not; the last
// one wins), every camera stays standalone in discovery order.
std::vector<K4A_Sync_Entry> K4A_Plan_Sync(const std::vector<K4A_Sync_Jacks> &jacks, int delay_mode);
