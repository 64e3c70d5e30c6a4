#pragma once

#include "support/temp_dir.h"

#include <string>

// A fixture document of tests/fixtures/resolve.
inline std::string ResolveFixture(const std::string& name)
{
    return testsupport::readFile(std::string(VH_SOURCE_DIR) + "/tests/fixtures/resolve/" + name);
}
