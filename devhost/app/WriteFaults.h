// Failures injected into the file-system steps of a file replacement
// (FileReplacement), for the tests that kill an export, or fail one step of
// it, at its k-th step. Nothing happens unless the environment asks:
//
//   WHEREWIT_HOST_WRITE_FAULT=kill@K    the process kills itself (SIGKILL)
//                                       at the K-th step
//   WHEREWIT_HOST_WRITE_FAULT=ENOSPC@K  the K-th step fails with ENOSPC
//                                       (also EIO@K, EDQUOT@K)
//   WHEREWIT_HOST_WRITE_CHUNK=N         at most N bytes a write call, so that
//                                       a small file takes several steps
//
// The steps are counted over the whole process: every write call, the flush
// to disk, the close, the rename and the directory's flush.
#pragma once

#include <cstddef>

namespace wherewit_host {

// Called before each step; 0 to go on, else the errno the step fails with.
int WriteFault(const char* step);

// Bytes of one write call (1 MiB unless WHEREWIT_HOST_WRITE_CHUNK says less).
size_t WriteChunk();

}  // namespace wherewit_host
