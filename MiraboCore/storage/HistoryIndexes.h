#pragma once

// The history's folder indexes are keyed by the folder that holds each path:
// the path up to and including its last "/", which SQLite gives by trimming
// from the right every character of the last name (all of the path's
// characters but "/"). A run's rows come from a few folders and go to a few,
// newest last, so each lands at the end of its folder's range in the index
// instead of at a scattered place, as an index keyed by the whole path
// would put them; a group of rows then changes a few index pages rather
// than one or two per row.
//
// Queries name the same expressions, character for character, so that SQLite
// finds the indexes.

namespace mirabo::historyindex {

inline constexpr const char* originalFolder = "rtrim(original_path, replace(original_path, '/', ''))";
inline constexpr const char* resultFolder = "rtrim(result_path, replace(result_path, '/', ''))";
// The folder that holds the path bound to ?1.
inline constexpr const char* folderOfFirstBind = "rtrim(?1, replace(?1, '/', ''))";

} // namespace mirabo::historyindex

namespace mirabo::historytime {

// The canonical text of the time in created_at, or NULL when SQLite cannot
// read it. Rows whose text differs from it are the "odd" ones, kept in a
// partial index of their own; queries name the same expression, character
// for character, so that SQLite finds that index.
inline constexpr const char* canonicalOfCreatedAt = "strftime('%Y-%m-%dT%H:%M:%SZ', created_at)";
inline constexpr const char* oddCreatedAt = "created_at IS NOT strftime('%Y-%m-%dT%H:%M:%SZ', created_at)";

} // namespace mirabo::historytime
