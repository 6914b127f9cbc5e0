#pragma once

namespace service {

/// Tunes the allocator for a request-serving process, before the first thread
/// starts. Settings the operator gave the allocator in its own environment
/// variables are left as they are.
void TuneAllocator();

}  // namespace service
