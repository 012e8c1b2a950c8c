// The take recorder's data members as a host compiled against the declaration reads them: the
// host's view in declaration order with nothing between them, and the members added for the
// recorder's own use after all of them.

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

#include "Member_Layout.h"
#include "recorder_TVX.h"

using tarnel_test::Member_Place;

TEST(RecorderTVXLayout, HostViewMembersInOrderAndAddedMembersAfterThem) {
    const recorder_TVX r;
#define M(member) TARNEL_MEMBER_PLACE(r, member)
    const std::vector<Member_Place> host_view = {
        M(reserved_flag),  M(reserved_text),  M(file_path),      M(writer),         M(recording),
        M(frame_counter),  M(first_frame),    M(lead_in_count),  M(audio_format_1), M(audio_format_2),
        M(audio_format_3), M(audio_format_5), M(audio_input),    M(audio_blob),     M(audio_blob_length),
        M(frame),
    };
    const std::vector<Member_Place> added = {M(audio_mutex), M(accepted_frames), M(dropped_frames)};
#undef M
    const size_t end = tarnel_test::Expect_Packed_In_Order(host_view, sizeof(QObject));
    tarnel_test::Expect_All_After(added, end);
}
