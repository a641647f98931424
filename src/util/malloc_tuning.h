// How the process sets up glibc's allocator for the large, short-lived tables of a scan or a warm call. Shared by
// the program and its benchmarks, so that the benchmarks measure what users run.
#pragma once

namespace korvane {

// A warm call rebuilds a graph of hundreds of megabytes; on transparent huge pages it takes about half the CPU
// time (far fewer TLB misses and page faults). glibc asks the kernel for huge pages only when told so at start-up
// through GLIBC_TUNABLES (see util/tunables.h). A process the launcher started has the tunable already and only
// puts the caller's value back; one started directly restarts itself once with the tunable added, and then does
// the same. If the restart cannot happen the program simply runs as it is. Call first thing in main.
void restart_with_huge_pages(char** argv);

// Freed blocks stay in the process instead of going back to the kernel at once, so the many growing tables of a
// scan or a restore do not pay their page faults again.
void keep_freed_memory();

}  // namespace korvane
