// Large buffers of the conversion ask the kernel for transparent huge pages.
#pragma once

#include <cstddef>

// Advises the kernel to back the whole 2 MiB pages inside a buffer of several megabytes with
// huge pages, as the buffer is filled. Filling a large tree or JSON text otherwise costs one
// page fault per 4 KiB, which on virtual machines can take longer than the conversion itself.
// Only a hint: without huge pages, nothing changes.
void adviseHugePages(const void* data, std::size_t size);
