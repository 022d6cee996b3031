/*
 * Raises the calling thread one step above normal priority.
 */
#include <windows.h>

#include "platform/Thread.h"

namespace Platform {

void TThread::RaiseCurrentThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

}  // namespace Platform
