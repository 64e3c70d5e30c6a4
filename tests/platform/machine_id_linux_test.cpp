/*
 * Checks that machineId is machineIdFromRaw applied to the first line of /etc/machine-id, and that
 * the raw identifier is not returned.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(MachineId, DerivedFromTheSystemIdentifierButNotEqualToIt)
{
    std::ifstream in("/etc/machine-id");
    std::string raw;
    std::getline(in, raw);
    if (raw.empty())
        GTEST_SKIP() << "no /etc/machine-id here";
    EXPECT_NE(platform::machineId(), raw);
    EXPECT_EQ(platform::machineId(), platform::machineIdFromRaw(raw));
}
