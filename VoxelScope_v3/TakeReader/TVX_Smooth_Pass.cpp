// Smoothing passes, row by row.
//
// When a row is smoothed, the row above is final for the pass, the row itself and the
// row below are as the previous pass left them, and a cell's left neighbour is the value
// just computed. On structure-of-arrays copies of the rows, eight cells at a time, the
// sums over the seven other neighbours are taken, and whether the cell's left neighbour
// will count is guessed from its old depth. Where every neighbour of a cell counts (most
// of a surface) the sums come from column sums and the depth test from column minima
// and maxima. With the guesses the walk along the row is a linear recurrence,
// new = a + b x left, solved four cells at a time by composing the steps (a prefix
// scan). Each block's guesses are checked against the new depths as soon as it is
// walked; from the first wrong one the row is walked again cell by cell, exactly.
#include "TVX_Filter_Kernels.h"

#include "Grid_Vector.h"

#include <algorithm>
#include <cstring>

// The vector helpers are inlined: no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

using namespace Grid_Vector;

namespace TVX_Kernels
{
namespace
{
constexpr int kPadding = 8;  // row loops run in steps of 8 past the row's end

GRID_INLINE I8 Close_Depth(F8 neighbour_z, F8 z)
{
    return (neighbour_z != F8{}) & (Abs(neighbour_z - z) < Splat(Smooth_Depth_Range));
}

inline bool Close_Depth(float neighbour_z, float z)
{
    return neighbour_z != 0.0f && std::fabs(neighbour_z - z) < Smooth_Depth_Range;
}

enum Slot
{
    Up,
    Middle,
    Down,
    Out
};
}  // namespace

namespace
{
// The structure-of-arrays rows of a pass. Functions work on a local copy, so that the
// compiler keeps the pointers in registers across the stores of the row loops.
struct Row_Set
{
    int width = -1;
    float *rows[4][3];  // by Slot: x, y, z
    // Over the three rows of each column: sums of x, y, z; largest and smallest z.
    float *column_sum[3], *column_max, *column_min;

    // The finished row becomes the upper row, the lower row the middle one.
    void Advance()
    {
        for (int k = 0; k < 3; ++k)
        {
            float *free_up = rows[Up][k], *free_middle = rows[Middle][k];
            rows[Up][k] = rows[Out][k];
            rows[Middle][k] = rows[Down][k];
            rows[Down][k] = free_up;
            rows[Out][k] = free_middle;
        }
    }

    // A row as x, y and z arrays (a pass's finished row), or as cells of a grid.
    GRID_INLINE void Load(Slot slot, const float *const *soa)
    {
        for (int k = 0; k < 3; ++k)
            std::memcpy(rows[slot][k], soa[k], size_t(width) * sizeof(float));
    }

    GRID_INLINE void Load(Slot slot, const float *aos)
    {
        float *x = rows[slot][0], *y = rows[slot][1], *z = rows[slot][2];
        int c = 0;
        for (; c + 4 <= width; c += 4)
        {
            F4 vx, vy, vz;
            Load_Cells(aos + size_t(c) * 3, vx, vy, vz);
            Store(x + c, vx);
            Store(y + c, vy);
            Store(z + c, vz);
        }
        for (; c < width; ++c)
        {
            x[c] = aos[size_t(c) * 3];
            y[c] = aos[size_t(c) * 3 + 1];
            z[c] = aos[size_t(c) * 3 + 2];
        }
    }

    // Columns 1 to width - 2 of the finished row into the grid row.
    GRID_INLINE void Write_Out(float *aos) const
    {
        const float *x = rows[Out][0], *y = rows[Out][1], *z = rows[Out][2];
        int c = 1;
        for (; c + 4 <= width - 1; c += 4)
            Store_Cells(aos + size_t(c) * 3, Load4(x + c), Load4(y + c), Load4(z + c));
        for (; c < width - 1; ++c)
        {
            aos[size_t(c) * 3] = x[c];
            aos[size_t(c) * 3 + 1] = y[c];
            aos[size_t(c) * 3 + 2] = z[c];
        }
    }
};
}  // namespace

struct Smooth_Passes::Scratch
{
    std::vector<float> storage;
    Row_Set set;

    void Resize(int w)
    {
        if (set.width == w)
            return;
        set.width = w;
        const size_t n = size_t(w) + 2 * kPadding;
        storage.assign(n * 17, 0.0f);
        float *next = storage.data() + kPadding;
        auto take = [&next, n]() {
            float *p = next;
            next += n;
            return p;
        };
        for (auto &row : set.rows)
            for (float *&component : row)
                component = take();
        for (float *&component : set.column_sum)
            component = take();
        set.column_max = take();
        set.column_min = take();
    }
};

namespace
{
// Column sums and extremes of z over the three rows.
GRID_INLINE void Column_Statistics(Row_Set &w)
{
    const float *const *up = w.rows[Up], *const *mid = w.rows[Middle], *const *down = w.rows[Down];
    for (int c = 0; c < w.width; c += 8)
    {
        for (int k = 0; k < 3; ++k)
            Store(w.column_sum[k] + c, Load(up[k] + c) + Load(mid[k] + c) + Load(down[k] + c));
        const F8 uz = Load(up[2] + c), mz = Load(mid[2] + c), dz = Load(down[2] + c);
        Store(w.column_max + c, Max(Max(uz, mz), dz));
        Store(w.column_min + c, Min(Min(uz, mz), dz));
    }
}

// The steps new = a + b x left of eight cells, and the guesses whether their left
// neighbours count (all bits set) or not (0).
struct Block_Steps
{
    F8 a[3];
    F8 b;
    I8 guess;
};

// Eight cells with at least one neighbour that does not count: each neighbour tested.
GRID_INLINE Block_Steps Masked_Block_Steps(const Row_Set &w, int c)
{
    const float *const *up = w.rows[Up], *const *mid = w.rows[Middle], *const *down = w.rows[Down];
    const F8 one = Splat(1.0f);
    const F8 x = Load(mid[0] + c), y = Load(mid[1] + c), z = Load(mid[2] + c);
    F8 sx = x, sy = y, sz = z;
    I8 count = {};
    auto add = [&](const float *const *row, int at) {
        const F8 nz = Load(row[2] + at);
        const I8 close = Close_Depth(nz, z);
        sx += Masked(Load(row[0] + at), close);
        sy += Masked(Load(row[1] + at), close);
        sz += Masked(nz, close);
        count -= close;
    };
    add(up, c - 1);
    add(up, c);
    add(up, c + 1);
    add(mid, c + 1);
    add(down, c - 1);
    add(down, c);
    add(down, c + 1);
    const I8 left = Close_Depth(Load(mid[2] + c - 1), z);
    const F8 n = one + __builtin_convertvector(count, F8);
    const F8 i = one / (n + Masked(one, left));
    const I8 empty = z == F8{};
    const I8 guess = left & ~empty;
    return {{Select(empty, x, sx * i), Select(empty, y, sy * i), Select(empty, z, sz * i)}, Masked(i, guess), guess};
}

// Whether every neighbour of the eight cells from column c on counts: the nine depths
// around each lie within range of each other and away from 0 (so that none is empty).
GRID_INLINE bool Every_Neighbour_Counts(const Row_Set &w, int c)
{
    const F8 range = Splat(Smooth_Depth_Range);
    const F8 highest = Max(Max(Load(w.column_max + c - 1), Load(w.column_max + c)), Load(w.column_max + c + 1));
    const F8 lowest = Min(Min(Load(w.column_min + c - 1), Load(w.column_min + c)), Load(w.column_min + c + 1));
    return All((highest - lowest < range) & ((highest < -range) | (lowest > range)));
}

// The steps of four cells from column c on whose neighbours all count (b = 1/9): the
// sums of the column sums without the left neighbour.
GRID_INLINE void Steps_Of_Full_Cells(const Row_Set &w, int c, F4 (&a)[3])
{
    const F4 ninth = F4{} + 1.0f / 9.0f;
    for (int k = 0; k < 3; ++k)
    {
        const float *columns = w.column_sum[k];
        a[k] = (Load4(columns + c - 1) + Load4(columns + c) + Load4(columns + c + 1) - Load4(w.rows[Middle][k] + c - 1)) *
               ninth;
    }
}

// The steps of eight cells of which some neighbour does not count. Empty cells: a = the
// cell, b = 0.
GRID_INLINE Block_Steps Steps_Of_Other_Cells(const Row_Set &w, int c)
{
    const float *const *mid = w.rows[Middle];
    const F8 z = Load(mid[2] + c);
    if (All(z == F8{}))
        return {{Load(mid[0] + c), Load(mid[1] + c), z}, F8{}, I8{}};
    return Masked_Block_Steps(w, c);
}

// Four cells of the walk: composes their steps (after the two shifts lane k holds the
// composition of lanes 0 .. k), applies them to the left neighbours and writes the new
// cells to out + c. left: the last new cell in every lane, on entry and on return.
// Returns the new depths.
GRID_INLINE F4 Walk_Four(F4 (&a)[3], F4 b, F4 (&left)[3], float *const *out, int c)
{
    const F4 zero = {}, one = F4{} + 1.0f;
    for (int k = 0; k < 3; ++k)
        a[k] += b * __builtin_shufflevector(a[k], zero, 4, 0, 1, 2);
    b *= __builtin_shufflevector(b, one, 4, 0, 1, 2);
    for (int k = 0; k < 3; ++k)
        a[k] += b * __builtin_shufflevector(a[k], zero, 4, 5, 0, 1);
    b *= __builtin_shufflevector(b, one, 4, 5, 0, 1);
    F4 v[3];
    for (int k = 0; k < 3; ++k)
    {
        v[k] = a[k] + b * left[k];
        Store(out[k] + c, v[k]);
        left[k] = __builtin_shufflevector(v[k], v[k], 3, 3, 3, 3);
    }
    return v[2];
}

// Lanes whose guess disagrees with the test on the new left neighbour (left_z: the new
// z left of each lane).
GRID_INLINE int Wrong_Guesses(F4 left_z, F4 z, I4 guess)
{
    const I4 close = (left_z != F4{}) & ((F4)((I4)(left_z - z) & 0x7FFFFFFF) < Smooth_Depth_Range);
    return Lane_Bits((z != F4{}) & (close ^ guess));
}

// The walk along the row with the guessed steps, eight cells at a time. Returns the first
// cell whose guess was wrong (from there the walk must run exactly), or width - 1.
GRID_INLINE int Walk_With_Guesses(const Row_Set &w)
{
    float *const *out = w.rows[Out];
    const float *mid_z = w.rows[Middle][2];
    const int end = w.width - 1;
    F4 left[3];
    for (int k = 0; k < 3; ++k)
    {
        out[k][0] = w.rows[Middle][k][0];  // column 0 is not smoothed
        left[k] = F4{} + out[k][0];
    }
    const F4 ninth = F4{} + 1.0f / 9.0f;
    for (int c = 1; c < end; c += 8)
    {
        const F4 before_z = left[2];
        F4 low_z, high_z;
        I4 low_guess = I4{} - 1, high_guess = I4{} - 1;
        if (Every_Neighbour_Counts(w, c))
        {
            F4 a[3];
            Steps_Of_Full_Cells(w, c, a);
            low_z = Walk_Four(a, ninth, left, out, c);
            Steps_Of_Full_Cells(w, c + 4, a);
            high_z = Walk_Four(a, ninth, left, out, c + 4);
        }
        else
        {
            const Block_Steps steps = Steps_Of_Other_Cells(w, c);
            F4 low[3] = {Low(steps.a[0]), Low(steps.a[1]), Low(steps.a[2])};
            low_z = Walk_Four(low, Low(steps.b), left, out, c);
            F4 high[3] = {High(steps.a[0]), High(steps.a[1]), High(steps.a[2])};
            high_z = Walk_Four(high, High(steps.b), left, out, c + 4);
            low_guess = Low(steps.guess);
            high_guess = High(steps.guess);
        }
        const int wrong =
            Wrong_Guesses(__builtin_shufflevector(before_z, low_z, 3, 4, 5, 6), Load4(mid_z + c), low_guess) |
            Wrong_Guesses(__builtin_shufflevector(low_z, high_z, 3, 4, 5, 6), Load4(mid_z + c + 4), high_guess) << 4;
        if (wrong)
            return std::min(c + __builtin_ctz(unsigned(wrong)), end);
    }
    return end;
}

// The walk cell by cell with the exact test, from `first` to the end of the row.
GRID_INLINE void Walk_Exactly(const Row_Set &w, int first)
{
    float *const *out = w.rows[Out];
    const float *const *up = w.rows[Up], *const *mid = w.rows[Middle], *const *down = w.rows[Down];
    for (int c = first; c < w.width - 1; ++c)
    {
        const float z = mid[2][c];
        float sum[3] = {mid[0][c], mid[1][c], z};
        int count = 1;
        auto add = [&](const float *const *row, int at) {
            if (!Close_Depth(row[2][at], z))
                return;
            for (int k = 0; k < 3; ++k)
                sum[k] += row[k][at];
            ++count;
        };
        if (z != 0.0f)
        {
            add(up, c - 1);
            add(up, c);
            add(up, c + 1);
            add(out, c - 1);
            add(mid, c + 1);
            add(down, c - 1);
            add(down, c);
            add(down, c + 1);
        }
        for (int k = 0; k < 3; ++k)
            out[k][c] = sum[k] / float(count);
    }
}

// The row below comes from the pass before (below_soa) or from the grid (below_aos); the
// finished row goes to the grid when out_aos is set.
GRID_VECTOR_CLONES
void Smooth_Next_Row(Smooth_Passes::Scratch &scratch, const float *below_aos, const float *const *below_soa,
                     float *out_aos)
{
    scratch.set.Advance();
    Row_Set w = scratch.set;
    if (below_soa)
        w.Load(Down, below_soa);
    else
        w.Load(Down, below_aos);
    Column_Statistics(w);
    const int wrong = Walk_With_Guesses(w);
    if (wrong < w.width - 1)
        Walk_Exactly(w, wrong);
    // The last column is not smoothed (the walk's last block wrote past it).
    for (int k = 0; k < 3; ++k)
        w.rows[Out][k][w.width - 1] = w.rows[Middle][k][w.width - 1];
    if (out_aos)
        w.Write_Out(out_aos);
}

// Row 0 is never smoothed: it becomes the finished row.
GRID_VECTOR_CLONES
void Start_Pass(Smooth_Passes::Scratch &scratch, const float *first_row, const float *below_aos,
                const float *const *below_soa)
{
    scratch.set.Load(Out, first_row);
    if (below_soa)
        scratch.set.Load(Down, below_soa);
    else
        scratch.set.Load(Down, below_aos);
}
}  // namespace

Smooth_Passes::Smooth_Passes() = default;

Smooth_Passes::~Smooth_Passes() = default;

void Smooth_Passes::Begin(float *points, int width, int height, int passes)
{
    points_ = points;
    width_ = width;
    height_ = height;
    passes_ = points && width >= 3 && height >= 3 ? std::max(passes, 0) : 0;
    while (int(scratch_.size()) < passes_)
        scratch_.emplace_back(new Scratch);
    for (int p = 0; p < passes_; ++p)
        scratch_[size_t(p)]->Resize(width);
}

void Smooth_Passes::Process(int row)
{
    if (passes_ == 0)
        return;
    // Pass p is p rows behind the first; the last row flushes the passes behind.
    const int last = row == height_ - 1 ? row + passes_ - 1 : row;
    for (int r = row; r <= last; ++r)
        for (int p = 0; p < passes_; ++p)
            if (r - p >= 0 && r - p <= height_ - 2)
                Run_Pass(p, r - p);
}

void Smooth_Passes::Run_Pass(int pass, int row)
{
    const size_t row_floats = size_t(width_) * 3;
    const float *below_aos = points_ + size_t(row + 1) * row_floats;
    // The pass before finished the row below just now, unless it is the last row.
    const float *const *below_soa =
        pass > 0 && row + 1 <= height_ - 2 ? scratch_[size_t(pass - 1)]->set.rows[Out] : nullptr;
    Scratch &scratch = *scratch_[size_t(pass)];
    if (row == 0)
        Start_Pass(scratch, points_, below_aos, below_soa);
    else
        Smooth_Next_Row(scratch, below_aos, below_soa, pass == passes_ - 1 ? points_ + size_t(row) * row_floats : nullptr);
}
}  // namespace TVX_Kernels
