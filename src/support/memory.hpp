#pragma once
// Handing freed memory back to the system. The popup stays resident all day;
// what a burst of work (the first read of the store, a month's widgets)
// freed would otherwise stay counted against it until the process ends.
namespace pellor {

// Returns the free pages of every allocator arena to the system. Costs a
// millisecond or two on a popup's heap; call it when a burst is over, not
// on a path that is waited for.
void return_free_memory();

}  // namespace pellor
