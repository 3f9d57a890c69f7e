#pragma once

#include <span>

// The content of the six setup-guide pages as data: every text, spacing and card colour in one
// place, so the page builders stay trivial and the texts can be checked in one glance.
// Texts are UTF-8 and shown exactly as written (double spaces, dashes, ellipses, emoji).
namespace guide_page_content {

enum class Kind {
    H2, // section label: text
    H1, // page heading: text
    Body, // paragraph: text
    Card, // framed card: title, body, colour (border)
    Step, // numbered step: title, body, colour holds the badge number
    Notice, // the green "already installed" notice: text
    UrlButton, // push button opening the help page address: text is its label
};

// In a body, this mark stands for the help page address written without its scheme.
inline constexpr char HELP_ADDRESS_MARK[] = "{help_address}";

struct Block
{
    Kind kind;
    const char *text; // heading/paragraph text, or card/step title, or button label
    const char *body; // card/step body; null otherwise
    const char *extra; // card border colour or step badge number; null otherwise
    int spacing; // fixed spacing after the block, in pixels
};

struct Page
{
    const char *label; // the step indicator's label
    std::span<const Block> blocks;
};

// Position 0 to 5: "Welcome", "VB-Audio Cable", "Music sources", "Zone setup", "AUX inputs",
// "Ready!".
std::span<const Page> pages();

} // namespace guide_page_content
