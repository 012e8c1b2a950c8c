// The frame recycler: a released object comes back only to a request it fits, one still held is
// never handed out, at most `keep` wait, and they outlive the recycler.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "pixels/Recycler.h"

namespace {

using Bytes = std::vector<int>;

auto Of_Size(std::size_t size) {
    return [size](const Bytes& b) { return b.size() == size; };
}

}  // namespace

TEST(Recycler, ReleasedObjectsComeBackAsLeftToRequestsTheyFit) {
    pixels::Recycler<Bytes> recycler(4);
    std::shared_ptr<Bytes> held = recycler.Take(Of_Size(3));
    EXPECT_TRUE(held->empty()) << "nothing released yet: a new object";
    held->assign({1, 2, 3});
    const Bytes* address = held.get();
    std::shared_ptr<Bytes> copy = held;
    held.reset();
    EXPECT_EQ(0u, recycler.Kept()) << "a copy still holds it";
    EXPECT_NE(address, recycler.Take(Of_Size(3)).get());  // a new one, released at once

    copy.reset();
    EXPECT_EQ(2u, recycler.Kept());
    EXPECT_TRUE(recycler.Take(Of_Size(5))->empty()) << "does not fit: a new one";
    std::shared_ptr<Bytes> again = recycler.Take(Of_Size(3));
    EXPECT_EQ(address, again.get());
    EXPECT_EQ((Bytes{1, 2, 3}), *again);
}

TEST(Recycler, KeepsAtMostItsLimitAndObjectsOutliveIt) {
    std::vector<std::shared_ptr<Bytes>> taken;
    {
        pixels::Recycler<Bytes> recycler(2);
        for (int i = 0; i < 5; ++i) taken.push_back(recycler.Take());
        taken.resize(1);
        EXPECT_EQ(2u, recycler.Kept());

        pixels::Recycler<Bytes> none(0);
        none.Take()->resize(10);
        EXPECT_EQ(0u, none.Kept());
    }
    taken.front()->assign(100, 7);  // the recycler is gone; the object is still ours
    taken.clear();                  // and is freed on its release (the sanitizers check)
}

TEST(Recycler, ObjectsPassBetweenThreadsWithoutTwoHoldersAtOnce) {
    struct Marked {
        std::atomic<bool> in_use{false};
        int uses = 0;
    };
    pixels::Recycler<Marked> recycler(3);
    std::atomic<int> double_handouts{0};
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            std::shared_ptr<Marked> object = recycler.Take();
            if (object->in_use.exchange(true)) ++double_handouts;
            ++object->uses;  // unsynchronised: a second holder would race here
            object->in_use = false;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(0, double_handouts.load());
    EXPECT_LE(recycler.Kept(), 3u);
}
