// The assignment solver: fixed cases and the brute-force optimum on random tables.
#include "Hungarian_Solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace {

using Table = std::vector<std::vector<double>>;

// Least total over every way to give min(rows, columns) rows distinct columns.
double Brute_Force_Minimum(const Table& cost) {
    // The width is read from the first row, so the table needs at least one row and rows of equal
    // length.
    const int rows = static_cast<int>(cost.size()), columns = static_cast<int>(cost[0].size());
    const int pairs = std::min(rows, columns);
    double best = 1e300;
    std::vector<bool> row_used(rows, false), column_used(columns, false);
    // Pairs are formed along the smaller side so each assignment is visited once.
    std::function<void(int, double)> visit = [&](int index, double total) {
        if (index == pairs) {
            best = std::min(best, total);
            return;
        }
        // The fixed side is the smaller one: with 3 rows and 1 column, index is the column and
        // other walks the 3 rows, giving 3 assignments. The taken marks therefore belong to the
        // larger side.
        for (int other = 0; other < std::max(rows, columns); ++other) {
            const int r = rows <= columns ? index : other;
            const int c = rows <= columns ? other : index;
            if (rows <= columns ? column_used[c] : row_used[r]) continue;
            (rows <= columns ? column_used[c] : row_used[r]) = true;
            // The mark is set only while the deeper pairs are formed and is cleared afterwards, so
            // the next candidate starts from the same state.
            visit(index + 1, total + cost[r][c]);
            (rows <= columns ? column_used[c] : row_used[r]) = false;
        }
    };
    visit(0, 0.0);
    return best;
}

// Returns void because the ASSERT macros leave the function with a plain return; they end this
// helper, not the calling test.
void Expect_Valid_Assignment(const Table& cost, const std::vector<int>& assignment) {
    const int rows = static_cast<int>(cost.size()), columns = static_cast<int>(cost[0].size());
    ASSERT_EQ(assignment.size(), static_cast<size_t>(rows));
    std::set<int> used;
    int assigned = 0;
    for (int column : assignment) {
        // A negative entry is a row left without a column, which must happen when there are more
        // rows than columns.
        if (column < 0) continue;
        ASSERT_LT(column, columns);
        EXPECT_TRUE(used.insert(column).second) << "column " << column << " twice";
        ++assigned;
    }
    EXPECT_EQ(assigned, std::min(rows, columns));
}

}  // namespace

TEST(HungarianSolver, FixedCases) {
    struct Case {
        Table cost;
        std::vector<int> assignment;
        double total;
    };
    // In the 3 x 2 case rows 1 and 2 cost 1 + 2 = 3 and row 0 gets -1. In the 3 x 3 case taking
    // the 0 first would lead to 6, while 1 + 2 + 2 gives 5. The all-zero table fixes which of two
    // equal optima is returned.
    const Case cases[] = {
        {{{1, 2}, {2, 1}}, {0, 1}, 2.0},
        {{{0, 0}, {0, 0}}, {0, 1}, 0.0},
        {{{5, 9}, {1, 7}, {8, 2}}, {-1, 0, 1}, 3.0},
        {{{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, {1, 0, 2}, 5.0},
        {{{7, 3, 9}}, {1}, 3.0},
        {{{1}, {0}, {2}}, {-1, 0, -1}, 0.0},
        // Row 0's only finite entry goes to the cheaper row 1; row 0 gets a forbidden one.
        {{{0.1, 1e9}, {0.05, 1e9}}, {1, 0}, 1e9 + 0.05},
    };
    for (const Case& c : cases) {
        // Starts with a stale entry of the wrong length, so the comparison also shows that Solve
        // replaces the old contents.
        std::vector<int> assignment = {42};
        const double total = Hungarian_Solver().Solve(c.cost, assignment);
        EXPECT_EQ(assignment, c.assignment);
        EXPECT_DOUBLE_EQ(total, c.total);
    }
}

TEST(HungarianSolver, EmptyTableGivesNothing) {
    std::vector<int> assignment = {1, 2};
    EXPECT_EQ(Hungarian_Solver().Solve({}, assignment), 0.0);
    EXPECT_TRUE(assignment.empty());
}

TEST(HungarianSolver, MatchesBruteForceOnRandomTables) {
    std::mt19937 random(2024);
    // At most 8 x 8, since the brute force visits up to 8! = 40320 assignments per table.
    std::uniform_int_distribution<int> size(1, 8);
    std::uniform_real_distribution<double> real(0.0, 10.0);
    std::uniform_int_distribution<int> small(0, 3);  // many ties
    for (int round = 0; round < 300; ++round) {
        const int rows = size(random), columns = size(random);
        const bool ties = round % 2 == 1;
        Table cost(rows, std::vector<double>(columns));
        for (auto& row : cost)
            for (double& value : row) value = ties ? small(random) : real(random);
        std::vector<int> assignment;
        const double total = Hungarian_Solver().Solve(cost, assignment);
        SCOPED_TRACE(testing::Message() << "round " << round << " " << rows << "x" << columns);
        Expect_Valid_Assignment(cost, assignment);
        double sum = 0.0;
        for (int r = 0; r < rows; ++r)
            if (assignment[r] >= 0) sum += cost[r][assignment[r]];
        EXPECT_DOUBLE_EQ(total, sum);
        // Only the totals are compared, because tied tables can have several optimal assignments.
        // The tolerance allows for the brute force adding the costs in another order when rows
        // outnumber columns.
        EXPECT_NEAR(total, Brute_Force_Minimum(cost), 1e-9);
    }
}

TEST(HungarianSolver, NegativeElementIsReportedOncePerElement) {
    testing::internal::CaptureStderr();
    std::vector<int> assignment;
    Hungarian_Solver().Solve({{-1, 2}, {3, -4}}, assignment);
    const std::string errors = testing::internal::GetCapturedStderr();
    size_t count = 0;
    // Searching on from at + 1 steps past the message just counted; two negative elements must
    // give two messages.
    for (size_t at = errors.find("All matrix elements have to be non-negative.\n"); at != std::string::npos;
         at = errors.find("All matrix elements", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    // The complaint does not stop the solver: there is still one entry per row.
    EXPECT_EQ(assignment.size(), 2u);
}
