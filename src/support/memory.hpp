#pragma once
// Handing freed memory back to the system. The popup stays resident all day;
// what a burst of work (the first read of the store, a month's widgets)
// freed would otherwise stay counted against it until the process ends.
namespace pellor {

// Makes every thread allocate from the one main arena. Called first thing in
// main, before any thread exists. The popup's threads (the store's readers,
// GTK's and GLib's own) each kept an arena of their own otherwise, and a few
// megabytes of free pages scattered over them stayed resident all day; they
// allocate little, so sharing one arena costs them nothing that shows.
void share_one_arena();

// Returns the free pages of every allocator arena to the system. Costs a
// millisecond or two on a popup's heap; call it when a burst is over, not
// on a path that is waited for.
void return_free_memory();

}  // namespace pellor
