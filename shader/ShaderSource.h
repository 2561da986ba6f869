#ifndef SHADERSOURCE_H
#define SHADERSOURCE_H

#include <optional>
#include <string>

// The whole text of a file as a text stream delivers it, or nothing when the
// file does not open. Never reads past the measured length, and copes with
// files that cannot be measured (directories, pipes).
std::optional<std::string> readShaderSource(const char *fileName);

#endif
