#pragma once
// Integration tests only: the commands and shown output of the README's
// walk-throughs, read from README.md itself so that the tests follow the text.

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace testsupport {

/// The indented code blocks (four spaces) of the section that starts with the line
/// `heading` ("## ..."), up to the next heading of that level; each block without
/// its indent, lines joined with line feeds.
std::vector<std::string> CodeBlocks(const std::string& readme, const std::string& heading);

/// A block shown "with line breaks added": its lines, leading blanks removed, joined.
std::string Unwrapped(const std::string& block);

}  // namespace testsupport
