/*
 * Checks that machineId is machineIdFromRaw applied to the registry's MachineGuid.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(MachineId, DerivedFromMachineGuidButNotEqualToIt)
{
    char guid[128] = {};
    DWORD size = sizeof guid;
    // The flag selects the 64-bit registry view, so a 32-bit test build reads the same value.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) != ERROR_SUCCESS)
        GTEST_SKIP() << "no MachineGuid here";
    EXPECT_NE(platform::machineId(), guid);
    EXPECT_EQ(platform::machineId(), platform::machineIdFromRaw(guid));
}
