/*
 * Moves whole files in and out of strings in binary mode, so that bytes stay unchanged, and splits
 * or edits such text.
 */
#include "tests/support/text.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b": the final line feed starts no further line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, int* count) {
    int n = 0;
    // The search goes on after the inserted text, so replacing "a" with "aa" ends. An empty from
    // would match everywhere and must not be passed.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++n;
    }
    if (count != nullptr) {
        *count = n;
    }
    return text;
}

}  // namespace testsupport
