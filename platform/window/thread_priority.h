// Scheduling priority of the calling thread: a worker that moves data while the page waits asks
// for a little more of the processor than the user-interface thread.
#pragma once

namespace plat {

// Raises the calling thread (only that thread, not its process) two steps of niceness above where
// it runs now. False when the system refuses, for want of privilege; the thread then runs as it was.
bool RaiseCurrentThreadPriority();

}  // namespace plat
