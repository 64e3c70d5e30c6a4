#pragma once

// The C library's allocator over a long batch: the browser layer's threads each took an arena
// of their own, and the memory freed in them stayed with the process, growing by tens of MB
// over the first links of a batch. Two arenas and handing freed memory back after each link
// keep the window's memory where it was after its first links.

namespace session {

// Called before the browser layer's threads start; later threads share the arenas there are.
void limitAllocatorArenas();
// Hands the memory freed so far back to the system.
void releaseFreedMemory();

} // namespace session
