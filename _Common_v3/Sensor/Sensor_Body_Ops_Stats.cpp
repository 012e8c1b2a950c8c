// Joint depth statistics: rows of 31 samples, dumped as a table and a per-joint summary.
#include "Sensor_Body_Ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "Joint_Names.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
struct File_Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, File_Closer>;

File Open_For_Writing(const std::string& path) { return File(std::fopen(path.c_str(), "w")); }

// Values at or below 0 are no samples; a value that is not a number is one.
std::vector<float> Samples_Of(const QVector<Joint_Statistics_Row>& rows, int joint) {
    std::vector<float> samples;
    // The comparison is negated because a value that is not a number fails both <= and >; testing
    // for > 0 would drop it.
    for (const Joint_Statistics_Row& row : rows)
        if (!(row[size_t(joint)] <= 0.0f)) samples.push_back(row[size_t(joint)]);
    return samples;
}

// Ascending, values that are not a number last (they have no order of their own).
void Sort_Samples(std::vector<float>& samples) {
    // A plain a < b is no consistent order once a value is not a number, and std::sort has
    // undefined behaviour without one.
    std::sort(samples.begin(), samples.end(), [](float a, float b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
}

// The mean can cover fewer values than the sample count. For 1.0, 3.0 and one value that is not a
// number, the mean is 2.0 while the count is 3 and the median, the middle of the sorted three, is
// 3.0.
double Mean_Of_Finite(const std::vector<float>& samples) {
    double sum = 0.0;
    long count = 0;
    for (float v : samples) {
        if (!std::isfinite(v)) continue;
        sum += v;
        ++count;
    }
    return count > 0 ? sum / double(count) : 0.0;
}

double Median_Of_Sorted(const std::vector<float>& sorted) {
    const size_t n = sorted.size();
    if (n == 0) return 0.0;
    if (n % 2 == 1) return sorted[n / 2];
    return (double(sorted[n / 2 - 1]) + double(sorted[n / 2])) / 2.0;
}

// The most frequent value; 0 when several values share the highest count.
double Mode_Of_Sorted(const std::vector<float>& sorted) {
    double mode = 0.0;
    size_t best = 0;
    bool shared = false;
    for (size_t i = 0; i < sorted.size();) {
        // Sorting makes equal values adjacent, so each run is one value's count. A value that is
        // not a number never equals itself and forms a run of 1.
        size_t end = i + 1;
        while (end < sorted.size() && sorted[end] == sorted[i]) ++end;
        const size_t run = end - i;
        if (run > best) {
            best = run;
            mode = sorted[i];
            // A longer run cancels a tie among shorter ones: 1.0, 1.2, 1.5, 1.5 ties at count 1,
            // then settles on 1.5.
            shared = false;
        } else if (run == best) {
            shared = true;
        }
        i = end;
    }
    return shared ? 0.0 : mode;
}

// Tabs after a joint's name so that the columns of the summary line up.
const char* Name_Separator(int joint) {
    // The choice goes by joint index, not by measured name length, so renaming a joint may mean
    // moving its case.
    switch (joint) {
        case 11: case 12: case 15: case 16: case 20: case 21: case 23: case 26: case 27: case 29: return "\t";
        case 3: case 4: case 6: return "\t\t\t";
        default: return "\t\t";
    }
}

}  // namespace

Joint_Statistics Compute_Joint_Statistics(const QVector<Joint_Statistics_Row>& rows, int joint) {
    Joint_Statistics result;
    if (joint < 0 || joint >= Joint_Count) return result;
    std::vector<float> samples = Samples_Of(rows, joint);
    // Median_Of_Sorted and Mode_Of_Sorted both rely on this order.
    Sort_Samples(samples);
    result.samples = long(samples.size());
    result.mean = Mean_Of_Finite(samples);
    result.median = Median_Of_Sorted(samples);
    result.mode = Mode_Of_Sorted(samples);
    return result;
}

void Write_Joint_Statistics_Csv(const std::string& path, const QVector<Joint_Statistics_Row>& rows) {
    File file = Open_For_Writing(path);
    if (!file) return;
    for (int j = 0; j < Joint_Count; ++j)
        std::fprintf(file.get(), j == 0 ? "%s" : ", %s", Joint_Type_To_String(j).c_str());
    std::fprintf(file.get(), "\n");
    for (const Joint_Statistics_Row& row : rows) {
        // Writes each stored value, including the zeros that Samples_Of leaves out of the summary.
        for (int j = 0; j < Joint_Count; ++j) std::fprintf(file.get(), j == 0 ? "%.4f" : ", %.4f", double(row[size_t(j)]));
        std::fprintf(file.get(), "\n");
    }
}

void Write_Joint_Statistics_Text(const std::string& path, const QVector<Joint_Statistics_Row>& rows) {
    File file = Open_For_Writing(path);
    if (!file) return;
    for (int j = 0; j < Joint_Count; ++j) {
        const Joint_Statistics s = Compute_Joint_Statistics(rows, j);
        // The cast gives the argument the width %zd expects; long can be narrower than size_t, as
        // on 64-bit Windows.
        std::fprintf(file.get(), "%d\tjoint: %s%ssamples: %zd\tmean: %.4f\tmedian: %.4f\tmode: %.4f\n", j,
                     Joint_Type_To_String(j).c_str(), Name_Separator(j), std::make_signed_t<size_t>(s.samples), s.mean, s.median, s.mode);
    }
}

bool Trim_Joint_Statistics_Rows(QVector<Joint_Statistics_Row>& rows) {
    while (rows.size() > Joint_Statistics_Rows_Per_Dump) rows.removeFirst();
    std::printf("%d\n", int(rows.size()));
    // After the trimming at most 500 rows are left, so this is true at exactly 500.
    return rows.size() >= Joint_Statistics_Rows_Per_Dump;
}

void Dump_Joint_Statistics_Rows(QVector<Joint_Statistics_Row>& rows, const std::string& path_start) {
    std::printf("Dumping to file\n");
    Write_Joint_Statistics_Csv(path_start + ".csv", rows);
    Write_Joint_Statistics_Text(path_start + ".txt", rows);
    // Without this, the next added row would be trimmed back to 500 rows and trigger another dump
    // at once.
    rows.clear();
}

bool Add_Joint_Statistics_Row(QVector<Joint_Statistics_Row>& rows, const Joint_Statistics_Row& row,
                              const std::string& path_start) {
    rows.append(row);
    if (!Trim_Joint_Statistics_Rows(rows)) return false;
    Dump_Joint_Statistics_Rows(rows, path_start);
    return true;
}
