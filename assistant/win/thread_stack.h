#pragma once
// The stack pages a thread does not use, given back when it starts, before it waits long and
// before it ends.
//
// Under Wine every thread starts with about a megabyte of its stack touched, and that stays
// private memory for as long as the thread lives; the stack of the last thread that ended is kept
// until the next one ends. The assistant's threads spend their lives waiting with shallow frames:
// giving the pages below the current frame back costs one call and leaves each of them a few
// pages.

namespace nelto {

// Tells the system that the calling thread's stack below the current frame (less a margin for the
// call itself) holds nothing of interest: the pages stay committed, and are filled again when the
// stack grows back into them. Call it from a shallow frame: at the thread's start, right before a long wait, at its end.
void ReleaseUnusedStack();

}  // namespace nelto
