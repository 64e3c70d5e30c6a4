#pragma once
// TEMPORARY stand-in until the waits branch lands.
#include <functional>
void delays(int ms);
int delaysUntil(int ms, const std::function<bool()>& done);
namespace session {
void requestClose();
bool closeRequested();
void clearCloseRequest();
void installInterruptHandlers();
int interruptSignal();
}
