#pragma once

#include <QString>

#include <optional>

namespace sitedialog {

// The page's title as its text holds it: the text between the opening tag
// "<title>" (or, only where that never occurs, "<TITLE>"), either of them also
// with attributes ("<title lang="ja">", up to the first ">"), and "</title>"
// (or, only where that never occurs, "</TITLE>"), unchanged. Positions count
// in UTF-16 characters from 1, and the closing tag's position is a signed
// 16-bit number, so a title is taken only when that tag begins within the
// first 32,767 characters. Nothing when no title is taken: no opening or no
// closing tag, a closing tag before the opening one ends, or one beyond that
// limit.
std::optional<QString> TitleBetweenTags(const QString& text);

// Text as a browser shows the title that holds it: every character reference
// ("&amp;", "&#12354;", "&#x3042;", the named references of HTML, with and
// without the semicolon where HTML allows) decoded; every other character,
// blanks and line breaks included, as it is.
QString DecodeCharacterReferences(const QString& text);

// Text with its runs of ASCII blanks (space, tab, line feed, form feed,
// carriage return) made one space each, and none at either end: what a
// browser does to a title before it shows it.
QString CollapsedBlanks(const QString& text);

// The title the test takes as the page's name: the title between the tags,
// its references decoded and its blanks collapsed.
std::optional<QString> CapturedTitle(const QString& text);

// How much of a page's text the test keeps for the capture.
inline constexpr std::size_t kTitleTextKept = 1u << 20;

}  // namespace sitedialog
