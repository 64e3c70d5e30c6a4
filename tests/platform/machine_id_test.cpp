/*
 * Checks the form of the machine id, 32 lowercase hex digits that stay the same between calls, and
 * how it depends on the raw text.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(MachineId, StableHexText)
{
    const std::string id = platform::machineId();
    EXPECT_EQ(id, platform::machineId());
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
}

TEST(MachineId, DifferentMachinesGiveDifferentIds)
{
    // The two inputs differ only in their last character, which must be enough to change the id.
    EXPECT_NE(platform::machineIdFromRaw("3d1219c7c4c5404aaa1f6d2a48adfda4"),
              platform::machineIdFromRaw("3d1219c7c4c5404aaa1f6d2a48adfda5"));
    EXPECT_EQ(platform::machineIdFromRaw("abc"), platform::machineIdFromRaw("abc"));
    // Even with no identifier at all the result is a usable, fixed text.
    EXPECT_EQ(platform::machineIdFromRaw("").size(), 32u);
}
