#pragma once
// The C library's allocator, set for a program that serves sessions one after
// another with threads and buffers of their own: what a session used goes
// back to the system once the session has ended, instead of staying with the
// allocator for good. Without the settings, glibc keeps freed memory in one
// arena per thread that ever allocated (up to eight per CPU), and after the
// first large buffer is freed it stops mapping buffers of that size apart, so
// they come from the arenas too and stay there.
namespace platform {

// Once at start, before any thread is made: large buffers (128 KiB and more)
// are always mapped apart, so freeing one unmaps it; the allocator keeps at
// most `arenas` arenas for all threads.
void tune_allocator(int arenas);

// Returns the whole free pages of every arena to the system; after a session
// has ended. Any thread.
void release_free_memory();

}  // namespace platform
