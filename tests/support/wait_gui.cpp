/*
 * Wraps the plain poll so that Qt's pending events are handled before each look at the condition.
 */
#include "support/wait.h"

#include <QCoreApplication>

namespace testsupport {

bool waitProcessingEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        timeout);
}

} // namespace testsupport
