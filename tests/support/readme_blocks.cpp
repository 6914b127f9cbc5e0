/*
 * Takes the indented code blocks out of one section of a Markdown text, and joins a block's
 * wrapped lines back into one.
 */
#include "tests/support/readme_blocks.h"

namespace testsupport {

std::vector<std::string> CodeBlocks(const std::string& readme, const std::string& heading) {
    // "## Run it" gives "## ", so a "### " heading inside the section does not end it.
    const std::string level = heading.substr(0, heading.find(' ') + 1);  // "## "
    std::vector<std::string> blocks;
    bool inside = false;
    std::string block;
    int blank_lines = 0;  // blank lines seen inside the current block, not yet its own
    const auto finish = [&] {
        if (!block.empty()) {
            blocks.push_back(block);
        }
        block.clear();
        blank_lines = 0;
    };
    for (const auto& line : Lines(readme)) {
        if (!inside) {
            inside = line == heading;
            continue;
        }
        if (line.starts_with(level)) {
            break;
        }
        if (line.starts_with("    ")) {
            // One blank line between "a" and "b" gives "a\n\nb". Blank lines after the last
            // indented line are never added, because finish resets the count.
            if (!block.empty()) {
                block += std::string(static_cast<std::size_t>(blank_lines), '\n') + "\n";
            }
            block += line.substr(4);
            blank_lines = 0;
        } else if (line.find_first_not_of(' ') == std::string::npos) {
            ++blank_lines;
        } else {
            finish();
        }
    }
    // A block that runs up to the next heading or the end of the text is still open here.
    finish();
    return blocks;
}

std::string Unwrapped(const std::string& block) {
    std::string out;
    for (const auto& line : Lines(block)) {
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            out += line.substr(first);
        }
    }
    return out;
}

}  // namespace testsupport
