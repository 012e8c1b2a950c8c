// Minimum-cost assignment of rows to columns (Munkres' method with starred and primed
// zeros). Holds no data; make one on the stack.
#pragma once

#include <vector>

class Hungarian_Solver {
public:
    // cost: rows of equal length, elements >= 0 (a negative element is reported on standard
    // error and kept). assignment: one column per row, -1 for a row left without one.
    // Returns the total cost of the assigned pairs.
    double Solve(const std::vector<std::vector<double>>& cost, std::vector<int>& assignment);
};
