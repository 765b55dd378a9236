#pragma once
// Handing freed memory back to the system. The popup stays resident all day;
// what a burst of work (the first read of the store, a month's widgets)
// freed would otherwise stay counted against it until the process ends.
namespace pellor {

// Caps the allocator at two arenas: the main thread's and one more for the
// others (glibc seats a thread on whichever is free). Called first thing in
// main, before any thread exists. The popup's threads (the store's readers,
// GTK's and GLib's own) each kept an arena of their own otherwise, and the
// free pages scattered over them stayed resident all day (1.8 MB with
// 10,000 events). A single arena saves 0.7 MB more but makes the first frame
// wait on the store's reader for the allocator's lock, several milliseconds.
void limit_arenas();

// Returns the free pages of every allocator arena to the system. Costs a
// millisecond or two on a popup's heap; call it when a burst is over, not
// on a path that is waited for.
void return_free_memory();

// Returns the pages of the calling thread's stack below the frames it now
// runs in. A deep call chain (GTK restyling the whole window once its theme
// is in, about 130 frames of 4 KB) leaves half a megabyte of the main
// thread's stack resident for good; what lies below the stack pointer is
// dead by the ABI, and comes back as zeroed pages if a call reaches it again.
void return_unused_stack();

}  // namespace pellor
