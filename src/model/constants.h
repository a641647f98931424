// Package-wide constants shared by commands, reports and caches.
#pragma once

#include <string_view>

namespace korvane {

// Being inline, each constant is one object shared by the sources that include this header.
inline constexpr std::string_view CLI_NAME = "korvane";
inline constexpr int SESSION_CACHE_VERSION = 7;

inline constexpr int DEFAULT_OVERVIEW_MAX_CHARS = 16000;
// Equal to the call-chain limit below but kept separate, so either can change alone.
inline constexpr int DEFAULT_QUERY_SYMBOL_MAX_CHARS = 4000;
inline constexpr int DEFAULT_CALL_CHAIN_MAX_CHARS = 4000;
inline constexpr int DEFAULT_FILE_DETAIL_MAX_CHARS = 6000;
inline constexpr int DEFAULT_FILE_DETAIL_MAX_SYMBOLS = 12;
inline constexpr int DEFAULT_OVERVIEW_JSON_HOTSPOTS = 8;
inline constexpr int DEFAULT_OVERVIEW_JSON_READING_ORDER = 6;
inline constexpr int DEFAULT_OVERVIEW_JSON_MODULES = 6;
inline constexpr int DEFAULT_OVERVIEW_JSON_SUMMARY_FILES = 4;
inline constexpr int DEFAULT_OVERVIEW_JSON_SYMBOLS_PER_FILE = 3;
inline constexpr int DEFAULT_OVERVIEW_JSON_SUPPORTING_FILES = 8;

// Edge kinds and their weights.
inline constexpr double IMPORT_EDGE_WEIGHT = 0.35;
// Lies between its neighbours: a call edge weighs about 1.43 times an import edge (0.5 / 0.35),
// and a precise one 0.05 more than a call.
inline constexpr double CALL_EDGE_WEIGHT = 0.5;
inline constexpr double PRECISE_EDGE_WEIGHT = 0.55;

}  // namespace korvane
