#include "platform/process.h"
#include "platform/shell_system.h"

namespace platform::detail {

bool systemOpen(const std::string& target)
{
    // "--" is not understood by xdg-open; targets reaching here are absolute paths or
    // http(s) addresses, so none can be taken for an option.
    return startDetached("xdg-open", {target}, {});
}

} // namespace platform::detail
