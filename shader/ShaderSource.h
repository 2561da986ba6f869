#ifndef SHADERSOURCE_H
#define SHADERSOURCE_H

#include <cstddef>
#include <optional>
#include <string>

// A longer text is refused as if its file did not open: an endless pipe or
// device would otherwise take all memory.
constexpr std::size_t maximumShaderSourceSize = std::size_t(64) << 20;

// The whole text of a file as a text stream delivers it, or nothing when the
// file does not open, is longer than the bound, or is not a regular file
// (a FIFO, a terminal, a device) and has not delivered all of its text
// within a second. Never reads past the measured length, and copes with
// files that cannot be measured (directories, /proc files).
std::optional<std::string> readShaderSource(const char *fileName);

#endif
