#!/usr/bin/env python3
# Writes src/changes/HtmlReferences.h, the HTML standard's named character
# references, from the table Python carries (html.entities.html5). Run it by
# hand when the standard's list changes; the build never runs it.
import html.entities
import pathlib

table = html.entities.html5
names = sorted(key[:-1] for key in table if key.endswith(";"))
legacy = {key for key in table if not key.endswith(";")}
rows = []
for name in names:
    characters = table[name + ";"]
    first = ord(characters[0])
    second = ord(characters[1]) if len(characters) > 1 else 0
    rows.append(f'    {{"{name}", 0x{first:X}, 0x{second:X}, {"true" if name in legacy else "false"}}},')
header = f"""#pragma once

// The HTML standard's named character references, written by
// scripts/html-references.py: each name without its ';', the one or two
// characters it stands for, and whether it stands without the ';' too.

#include <array>
#include <string_view>

namespace changes {{

struct NamedReference {{
    std::string_view name;
    char32_t first;
    char32_t second;  // 0: none
    bool legacy;      // also without ';'
}};

// clang-format off
inline constexpr std::array<NamedReference, {len(rows)}> kNamedReferences = {{{{
{chr(10).join(rows)}
}}}};
// clang-format on

}}  // namespace changes
"""
path = pathlib.Path(__file__).resolve().parent.parent / "src" / "changes" / "HtmlReferences.h"
path.write_text(header)
