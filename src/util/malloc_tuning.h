// How the process sets up glibc's allocator for the large, short-lived tables of a scan or a warm call. Shared by
// the program and its benchmarks, so that the benchmarks measure what users run.
//
// A warm call rebuilds a graph of hundreds of megabytes; on transparent huge pages it takes about half the CPU
// time (far fewer TLB misses and page faults). glibc asks the kernel for huge pages only when told so through
// GLIBC_TUNABLES, which it reads once, when a process starts; so the program restarts itself once with the tunable
// added. A mark records the caller's own value, and the restarted program puts that back first thing, so the
// processes it starts see the caller's environment.
#pragma once

namespace korvane {

inline constexpr const char* TUNABLES_VARIABLE = "GLIBC_TUNABLES";
inline constexpr const char* HUGE_PAGE_TUNABLE = "glibc.malloc.hugetlb=1";
// Holds the caller's GLIBC_TUNABLES, or "-" when it had none.
inline constexpr const char* TUNED_RESTART_MARK = "KORVANE_TUNED_RESTART";

// Restarts the process once with the huge-page tunable (argv as given; the kernel's link to the running
// executable names the program). In the restarted process it only puts the caller's value back. If the restart
// cannot happen the program simply runs as it is. Call before anything else.
void restart_with_huge_pages(char** argv);

// Freed blocks stay in the process instead of going back to the kernel at once, so the many growing tables of a
// scan or a restore do not pay their page faults again.
void keep_freed_memory();

// Adds the huge-page tunable to GLIBC_TUNABLES (after the caller's own, if any) and sets the mark. Returns false,
// with the environment as it was, when a variable cannot be set.
bool add_huge_page_tunable();

// When the mark is set: puts the caller's GLIBC_TUNABLES back (or unsets it), removes the mark and returns true.
// Returns false when there is no mark.
bool restore_caller_tunables();

}  // namespace korvane
