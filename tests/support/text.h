#pragma once
// Integration tests only: whole files as text, and small edits of text.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// The bytes of the file at `path` (empty when it cannot be read).
std::string ReadText(const std::filesystem::path& path);

/// Makes the file at `path` hold exactly `text`.
void WriteText(const std::filesystem::path& path, const std::string& text);

/// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

/// `text` with every `from` replaced by `to`; `count` says how many there were.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to,
                       int* count = nullptr);

}  // namespace testsupport
