#pragma once

namespace service {

/// Tunes the allocator for a request-serving process, before the first thread
/// starts. Settings the operator gave the allocator in its own environment
/// variables are left as they are.
void TuneAllocator();

/// Hands the calling thread's freed memory back to the kernel now. The allocator
/// does that itself only as the thread allocates and frees: a thread that has
/// gone quiet would keep what its last burst took.
void HandBackIdleMemory();

}  // namespace service
