// The copy-on-write lists of the fused frame: copies read the same elements until one of
// them changes, and a change never shows in the other copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Shared_List.h"

namespace {

using List = Shared_List<int>;

// The const parameter selects the const data() even for a list that is not const, so looking at
// the address counts as a read and does not end the sharing that the tests check.
const int* Elements(const List& list) { return list.data(); }

TEST(ExportManagerSharedList, CopiesShareUntilOneIsChanged) {
    List a{1, 2, 3};
    const List b = a;
    EXPECT_EQ(Elements(a), Elements(b));
    EXPECT_TRUE(a.shared());

    // Indexing a non-const list gives a writable reference, so the list must separate before the
    // reference is handed out; b keeps the old elements.
    a[1] = 20;  // a gets its own elements
    EXPECT_NE(Elements(a), Elements(b));
    EXPECT_EQ((std::vector<int>{1, 20, 3}), a);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), b);
    // After the split each list is the only holder of its elements, so b stops being shared
    // although nothing was done to b itself.
    EXPECT_FALSE(a.shared());
    EXPECT_FALSE(b.shared());
}

TEST(ExportManagerSharedList, EveryKindOfChangeLeavesTheOtherCopyAlone) {
    struct Case {
        const char* what;
        void (*change)(List&);
        std::vector<int> result;
    };
    // With std::as_const the position is taken while the elements are still shared, so it points
    // into the old set. insert and erase must carry it over to the list's own copy: begin() + 1
    // has to remain offset 1 there, giving {1, 8, 2, 3}. The cast to a vector reference has to
    // separate the list too, since later writes go straight to the vector.
    const Case cases[] = {
        {"clear", [](List& l) { l.clear(); }, {}},
        {"resize smaller", [](List& l) { l.resize(2); }, {1, 2}},
        {"resize larger", [](List& l) { l.resize(5, 9); }, {1, 2, 3, 9, 9}},
        {"assign", [](List& l) { l.assign(2, 7); }, {7, 7}},
        {"push_back", [](List& l) { l.push_back(4); }, {1, 2, 3, 4}},
        {"emplace_back", [](List& l) { l.emplace_back(4); }, {1, 2, 3, 4}},
        {"insert at a const position", [](List& l) { l.insert(std::as_const(l).begin() + 1, 8); }, {1, 8, 2, 3}},
        {"insert a range at the end", [](List& l) { l.insert(l.end(), {4, 5}); }, {1, 2, 3, 4, 5}},
        {"erase", [](List& l) { l.erase(std::as_const(l).begin()); }, {2, 3}},
        {"write through begin()", [](List& l) { *l.begin() = 0; }, {0, 2, 3}},
        {"write through the vector", [](List& l) { static_cast<std::vector<int>&>(l).push_back(6); }, {1, 2, 3, 6}},
        {"assign a vector", [](List& l) { l = std::vector<int>{5}; }, {5}},
        {"pop_back", [](List& l) { l.pop_back(); }, {1, 2}},
    };
    for (const Case& c : cases) {
        List a{1, 2, 3};
        // The copy is made before the change, so the change meets shared elements; without b there
        // would be nothing to separate from.
        const List b = a;
        c.change(a);
        EXPECT_EQ(c.result, a) << c.what;
        EXPECT_EQ((std::vector<int>{1, 2, 3}), b) << c.what;
    }
}

TEST(ExportManagerSharedList, ReadsThroughAConstListNeverCopy) {
    List a(1000, 1);
    const List b = a;
    const int* before = Elements(a);
    long sum = 0;
    for (int v : b)
        sum += v;
    // The loop gives 1000 ones, and the four reads here add one each, which makes 1004. They go
    // through the const list, including its const vector view, so none of them may separate it.
    sum += b[10] + b.front() + b.back() + static_cast<const std::vector<int>&>(b).at(3);
    EXPECT_EQ(1004, sum);
    EXPECT_EQ(before, Elements(b));
    EXPECT_TRUE(a.shared()) << "still one set of elements";
}

TEST(ExportManagerSharedList, EmptyListsBehaveLikeEmptyVectors) {
    List empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(std::as_const(empty).begin(), std::as_const(empty).end());
    EXPECT_TRUE(std::as_const(empty).vector().empty());
    // Copying an empty list and then growing the copy must leave the source empty, just as with
    // lists that hold elements.
    List copy = empty;
    copy.push_back(1);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(1u, copy.size());
}

// Copies made and dropped on other threads while the owner keeps writing: every reader
// sees a consistent list of its own frame (run under the sanitizers).
TEST(ExportManagerSharedList, CopiesReadOnOtherThreadsWhileTheOwnerWrites) {
    // All 256 elements hold the same number within a frame, so a reader that finds two different
    // values has caught a list changing under it.
    List owner(256, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    std::vector<List> handed(4);
    std::mutex hand_over;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (!stop) {
                // Declared inside the loop, so the copy is dropped on the reader's thread on every
                // pass, after the lock is released. That lets the sharing count change while the
                // owner is writing.
                List mine;
                {
                    // The mutex guards the List objects in handed, which the owner reassigns. The
                    // elements are read after it is released, relying on copy-on-write alone.
                    std::lock_guard<std::mutex> lock(hand_over);
                    mine = handed[static_cast<std::size_t>(t)];
                }
                const List& view = mine;
                // The slots start out empty, so the check must come before view[0]. Reading
                // through the const view keeps the list from making its own copy.
                if (!view.empty() && std::any_of(view.begin(), view.end(), [&](int v) { return v != view[0]; }))
                    ++bad;
            }
        });
    for (int frame = 1; frame <= 2000; ++frame) {
        // The non-const begin() and end() separate owner from the lists handed out for the
        // previous frame, so the fill needs no lock. No copy is made between the two calls, so
        // both iterators belong to the same elements.
        std::fill(owner.begin(), owner.end(), frame);  // the owner writes the next frame
        std::lock_guard<std::mutex> lock(hand_over);
        for (List& h : handed)
            h = owner;
    }
    // Must be set before the joins, because the readers loop until they see it.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
