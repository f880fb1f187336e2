/*
 * Checks the ID generator through its public calls: IDs count up from 1, a released ID is not
 * handed out again until the counter wraps, the wrap after 2147483646 restarts at the lowest free
 * ID and skips those in use, and releasing an ID not in use raises one assertion and changes
 * nothing.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "server/IDGenerator.h"

namespace halvoxen {
namespace server {
namespace {

using test::AssertionCapture;

TEST(IDGenerator, CountsUpAndDoesNotReuseAReleasedIDBeforeTheWrap) {
    IDGenerator gen;
    EXPECT_EQ(1, gen.GetNewID());
    EXPECT_EQ(2, gen.GetNewID());
    EXPECT_EQ(3, gen.GetNewID());
    gen.ReleaseID(2);
    EXPECT_EQ(4, gen.GetNewID());
    EXPECT_FALSE(gen.IsInUse(2));
}

TEST(IDGenerator, WrapsFromTheHighestIDToTheLowestFreeOne) {
    IDGenerator gen;
    for (int i = 0; i < 4; ++i) {
        gen.GetNewID();  // 1 to 4
    }
    gen.ReleaseID(2);
    gen.ReleaseID(4);
    // The value set is the next ID handed out, so this yields 2147483646 and then the wrap.
    gen.SetLastID(IDGenerator::kMaxID - 1);

    EXPECT_EQ(2147483646, gen.GetNewID());
    EXPECT_EQ(2, gen.GetNewID());  // 1 still in use
    EXPECT_EQ(4, gen.GetNewID());  // 3 still in use
    EXPECT_EQ(5, gen.GetNewID());
    EXPECT_TRUE(gen.IsInUse(2147483646));
}

TEST(IDGenerator, WrapSkipsTheHighestIDWhileItIsStillInUse) {
    IDGenerator gen;
    gen.SetLastID(IDGenerator::kMaxID - 2);
    EXPECT_EQ(2147483645, gen.GetNewID());
    EXPECT_EQ(2147483646, gen.GetNewID());
    EXPECT_EQ(1, gen.GetNewID());
    gen.ReleaseID(2147483645);
    gen.SetLastID(IDGenerator::kMaxID - 2);
    EXPECT_EQ(2147483645, gen.GetNewID());
    // Trace: 2147483645 was free again, while 2147483646 and 1 are still held, so the scan stops
    // at 2.
    EXPECT_EQ(2, gen.GetNewID());  // 2147483646 and 1 in use
}

TEST(IDGenerator, ReleasingAnIDNotInUseIsReportedAndChangesNothing) {
    IDGenerator gen;
    gen.GetNewID();
    gen.GetNewID();
    gen.ReleaseID(1);

    AssertionCapture capture;
    int nBefore = GetAssertionCount();
    gen.ReleaseID(1);
    gen.ReleaseID(0);
    EXPECT_EQ(nBefore + 2, GetAssertionCount());
    EXPECT_TRUE(capture.Reported("ite != m_setUsedIDs.end()"));

    EXPECT_FALSE(gen.IsInUse(1));
    EXPECT_TRUE(gen.IsInUse(2));
    // This is 3, not the freed 1, because no wrap has happened yet.
    EXPECT_EQ(3, gen.GetNewID());
    gen.ReleaseID(2);
    EXPECT_EQ(nBefore + 2, GetAssertionCount());
}

}  // namespace
}  // namespace server
}  // namespace halvoxen
