#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "shared/map/map_def.h"

// The map text format: one record per line ("box", "solid", "prop", "spawn",
// "name", "sky", "sun", "killy"); see FORMAT.md in this folder.

// Lines longer than this are refused unless they are comments or blank.
constexpr size_t kMaxMapLineLength = 16384;

// Reads the map file at path, which must be a regular file. On false, error holds the message and
// map must be discarded; when the file cannot be opened map is left untouched.
bool loadMapFile(const std::string& path, MapDef& map, std::string& error);

// The same reader over text already in memory; path only names the text in
// error messages.
bool loadMapText(const std::string& text, const std::string& path, MapDef& map, std::string& error);

// The whole map in the text format, every line ended by "\n".
std::string mapText(const MapDef& map);

// Parses "#RRGGBB" (exactly seven characters).
bool parseColor(const std::string& text, uint32_t& out);

// Parses "cx cy cz hx hy hz [yaw pitch roll]" from in for a solid of the given
// kind ("box", "wedge" or "cylinder"). When fewer than three angles follow,
// the rotation is left as it was and in is put back where the angles began,
// so the caller can read those words again.
bool parseSolid(const std::string& kind, std::istream& in, MapSolid& solid);
