#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace settings {

// A private-profile (INI) file held as its lines, byte for byte, read and
// written by the rules of the Windows profile functions, so that files written
// on Windows read the same here and a write changes one line and nothing else.
//
// Names and values are bytes of the file's code page (CP932). Reading:
// - CR, LF and CRLF all end a line;
// - "[name]" opens a section; a line whose first non-blank is ";" is a comment;
//   a line without "=" is no key;
// - blanks and tabs around names and values are trimmed, and one pair of
//   matching surrounding quotes (" or ') is removed from a value;
// - section and key names match without regard to ASCII case, and the first
//   of duplicate sections, and within it the first of duplicate keys, wins.
// Writing keeps the file's spelling of an existing key and section, adds a new
// key after the last key of its section and a new section at the end, and
// writes lines as key=value in the file's own line ends: a new key line ends as
// the line before it, a new section as the file's first line (CRLF in a new file).
class ProfileDocument {
public:
    static ProfileDocument Parse(std::string_view bytes);

    // The key's value, or nothing when the section or the key is missing. The
    // view is valid until the document changes.
    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

    // Sets the key. A value is cut at a NUL byte, and CR and LF in it become
    // blanks, so that a value can never add lines, keys or sections. A value
    // that reading would change (blanks at either end, or surrounding matching
    // quotes) is written in double quotes, which reading removes again.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // The names of the section's keys, as the file spells them, the first of
    // duplicates only; none when the section is missing.
    std::vector<std::string> Keys(std::string_view section) const;
    // Removes the key's line (the first, which reading finds; a duplicate below
    // it becomes the one found). Nothing when the section or the key is missing.
    void Remove(std::string_view section, std::string_view key);

    std::string Serialize() const;

private:
    enum class Eol : std::uint8_t { None, CrLf, Lf, Cr };
    struct Line {
        std::string text;
        Eol eol = Eol::None;
    };
    struct Section {
        Line header;
        std::vector<Line> body;
        // Folded key name to the body index of its first line.
        std::unordered_map<std::string, std::size_t> keys;
        // Body index just after the last key line (0 when there is none).
        std::size_t afterLastKey = 0;
    };

    Line* LastLine();
    static void IndexKeys(Section& section);

    std::vector<Line> preamble_;  // lines before the first section
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;  // folded name to first section
    Eol newLineEol_ = Eol::CrLf;
};

}  // namespace settings
