#pragma once
// The stack pages a thread no longer uses, given back before it waits long or ends.
//
// Under Wine every thread starts with about a megabyte of its stack touched (the first frames
// probe it), and that stays private memory for as long as the thread waits; the stack of the last
// thread that ended is kept until the next one ends. The assistant's threads spend their lives
// waiting with shallow frames: giving the pages below the current frame back costs one call and
// leaves each of them a few pages.

namespace nelto {

// Tells the system that the calling thread's stack below the current frame (less a margin for the
// call itself) holds nothing of interest: the pages stay committed, and are filled again when the
// stack grows back into them. Call it from a shallow frame, right before a long wait or the end.
void ReleaseUnusedStack();

}  // namespace nelto
