// Minimum-cost assignment of rows to columns of a cost table.
#pragma once

#include <vector>

class Hungarian_Solver {
public:
    // cost: rows x columns, row-major. Answers one column per row (-1 for a row left without
    // a column when there are more rows than columns); the sum of the chosen costs is least.
    static std::vector<int> Solve(const std::vector<double>& cost, int rows, int columns);
};
