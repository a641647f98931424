// glibc reads its tunables once, when a process starts, so the huge-page tunable of malloc has to be in the
// environment of a fresh process. The launcher (the korvane command) adds it before it starts the program; the
// program, started directly, restarts itself with it. Either way the mark records the caller's own value, and the
// program puts that back first thing, so the processes it starts see the caller's environment.
#pragma once

namespace korvane {

inline constexpr const char* TUNABLES_VARIABLE = "GLIBC_TUNABLES";
inline constexpr const char* HUGE_PAGE_TUNABLE = "glibc.malloc.hugetlb=1";
// Holds the caller's GLIBC_TUNABLES, or "-" when it had none.
inline constexpr const char* TUNED_RESTART_MARK = "KORVANE_TUNED_RESTART";

// Adds the huge-page tunable to GLIBC_TUNABLES (after the caller's own, if any) and sets the mark. Returns false,
// with the environment as it was, when a variable cannot be set.
bool add_huge_page_tunable();

// When the mark is set: puts the caller's GLIBC_TUNABLES back (or unsets it), removes the mark and returns true.
// Returns false when there is no mark.
bool restore_caller_tunables();

}  // namespace korvane
