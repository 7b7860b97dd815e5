#pragma once

#include <cstddef>
#include <functional>

namespace vorn {

// Produces pieces 0, 1, 2, ... in parallel on the global worker pool and
// hands them to a consumer strictly in order, so that producing later
// pieces overlaps consuming earlier ones (serialising while writing a
// file). Memory stays bounded: at most `window` pieces are between their
// planning and the end of their consumption at any time, each in its own
// slot (`index % window`), so a caller can keep one reused buffer per slot.
//
//   plan(index, slot)    the cheap sequential part, e.g. finding where the
//                        piece ends: called for index 0, 1, 2, ... one at a
//                        time and in order, once the slot is free; returns
//                        false when there is no piece `index` (the pieces
//                        are then [0, index)).
//   produce(index, slot) fills the slot; runs in parallel with other
//                        produce calls and with consume.
//   consume(index, slot) takes the piece out of its slot; called one at a
//                        time in order of index, on whichever thread
//                        finished the piece that was due. Returning false
//                        stops the pipeline: no later piece is consumed and
//                        no piece not yet started is produced.
//
// Returns false when a consume call returned false. An exception thrown by
// any step stops the pipeline the same way and is rethrown once every
// thread has left it. The calling thread takes part, so the pipeline works
// with a pool of one thread or a busy pool.
bool run_ordered_pipeline(std::size_t window,
                          const std::function<bool(std::size_t index, std::size_t slot)>& plan,
                          const std::function<void(std::size_t index, std::size_t slot)>& produce,
                          const std::function<bool(std::size_t index, std::size_t slot)>& consume);

}  // namespace vorn
