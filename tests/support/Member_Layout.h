#pragma once
// Checks of a class's data-member layout as a host compiled against the declaration reads it:
// members in a given order, each starting right where the one before it ends (after the
// padding its alignment needs), so that nothing can sit between them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel_test {

struct Member_Place {
    std::string name;
    size_t offset;
    size_t size;
    size_t alignment;
};

// The place of `member` of `object` (any class, base classes and virtual functions allowed).
template <typename Object, typename Member>
Member_Place Place_Of(const char* name, const Object& object, const Member& member) {
    const size_t offset = size_t(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object));
    return {name, offset, sizeof(Member), alignof(Member)};
}

inline size_t Aligned(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// Every member starts where the previous one ends (the first right after `start`); returns the
// end of the last one.
inline size_t Expect_Packed_In_Order(const std::vector<Member_Place>& members, size_t start) {
    size_t end = start;
    for (const Member_Place& m : members) {
        EXPECT_EQ(m.offset, Aligned(end, m.alignment)) << m.name << " does not follow the member before it";
        end = m.offset + m.size;
    }
    return end;
}

// Every member lies at or after `end`.
inline void Expect_All_After(const std::vector<Member_Place>& members, size_t end) {
    for (const Member_Place& m : members) EXPECT_GE(m.offset, end) << m.name << " lies inside the ordered members";
}

}  // namespace tarnel_test

// `object.member` with its name.
#define TARNEL_MEMBER_PLACE(object, member) ::tarnel_test::Place_Of(#member, object, (object).member)
