#pragma once
// Integration tests only: the commands and shown output of the README's
// walk-throughs, read from README.md itself so that the tests follow the text.

#include <string>
#include <vector>

namespace testsupport {

/// The text of the file at `path` (empty when it cannot be read).
std::string ReadText(const std::string& path);

/// The indented code blocks (four spaces) of the section that starts with the line
/// `heading` ("## ..."), up to the next heading of that level; each block without
/// its indent, lines joined with line feeds.
std::vector<std::string> CodeBlocks(const std::string& readme, const std::string& heading);

/// The lines of `block`.
std::vector<std::string> Lines(const std::string& block);

/// A block shown "with line breaks added": its lines, leading blanks removed, joined.
std::string Unwrapped(const std::string& block);

/// `text` with every `from` replaced by `to`; `count` says how many there were.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to,
                       int* count = nullptr);

}  // namespace testsupport
