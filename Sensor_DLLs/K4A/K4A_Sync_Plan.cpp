#include "K4A_Sync_Plan.h"

#include <k4a/k4a.h>

namespace
{
int Subordinate_Delay(int delay_mode, int count, int k)
{
    if (delay_mode == 1)
        return int(33333.336 / count * k);
    if (delay_mode == 0)
        return 200 * k;
    return 0;
}
}  // namespace

std::vector<K4A_Sync_Entry> K4A_Plan_Sync(const std::vector<K4A_Sync_Jacks> &jacks, int delay_mode)
{
    const int count = int(jacks.size());
    int master = -1;
    for (int i = 0; count >= 2 && i < count; ++i)
        if (jacks[i].read && !jacks[i].sync_in && jacks[i].sync_out)
            master = i;
    std::vector<K4A_Sync_Entry> plan;
    if (master < 0)
    {
        for (int i = 0; i < count; ++i)
            plan.push_back({i, K4A_WIRED_SYNC_MODE_STANDALONE, 0});
        return plan;
    }
    int k = 0;
    for (int i = 0; i < count; ++i)
        if (i != master)
            plan.push_back({i, K4A_WIRED_SYNC_MODE_SUBORDINATE, Subordinate_Delay(delay_mode, count, ++k)});
    plan.push_back({master, K4A_WIRED_SYNC_MODE_MASTER, 0});
    return plan;
}
