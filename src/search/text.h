#pragma once
// Text tools of the music search: one normalisation for all matching, the duplicate key of a
// hit, and the two title patterns. The patterns are compiled once and then only read, so any
// number of request threads may match them at the same time.
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// Titles of non-music content (trailers, reactions, covers, "#shorts" ...).
const re2::RE2& junkPattern();
// Title decorations ("Official Video", "[HD]", "Lyrics" ...) that do not change which piece of
// music a hit is.
const re2::RE2& decorationPattern();
// Compiles both patterns; the program calls it before it accepts requests so that no request
// pays for it. Calling it again does nothing.
void compilePatterns();

// Whether `junkPattern` matches anywhere in the raw text.
bool isJunk(std::string_view title);
// The text with every match of `decorationPattern` replaced by one space.
std::string stripDecorations(std::string_view text);

// Canonical row of lowercase words separated by single spaces: Turkish letters folded to ASCII,
// simple lowercase mapping, letters and decimal digits kept, everything else (invalid UTF-8
// included) a separator.
std::string norm(std::string_view text);

// The key under which hits of the same piece of music meet: the decoration-free name, preceded
// by the artist unless the name already holds it.
std::string musicKey(std::string_view name, std::string_view artist);

// Unicode simple lowercase mapping of every character; invalid bytes are kept as they are.
std::string simpleLower(std::string_view text);
