#pragma once

// Markup made to cost a parser what it holds again and again.

#include <cstddef>
#include <string>

namespace testing {

// Formatting elements of 300 attributes each, a new block after each
// (`<b id=N aa ab … ><p>x`, again and again), `bytes` long: an HTML parser
// makes every open formatting element again, attributes and all, at each block.
inline std::string FormattingElementsOfManyAttributes(std::size_t bytes) {
    std::string attributes;
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z' && attributes.size() < 900; ++b)
            attributes += std::string(" ") + a + b;
    }
    std::string page;
    for (int n = 0; page.size() < bytes; ++n)
        page += "<b id=" + std::to_string(n) + attributes + "><p>x";
    page.resize(bytes);
    return page;
}

}  // namespace testing
