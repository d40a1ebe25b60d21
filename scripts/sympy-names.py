#!/usr/bin/python3
"""Writes src/study/render/sympy_names.cpp: the names that SymPy's parser reads as something other than a
symbol of that name (every name `from sympy import *` brings, and Python's builtins and keywords). A test checks
the list against the SymPy on the machine; run this again when SymPy adds names."""

import builtins
import keyword
import os
import re

import sympy

names = sorted(
    set(name for name in [*sympy.__all__, *dir(builtins)] if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name))
    | set(keyword.kwlist)
)
lines = []
line = "   "
for name in names:
    item = f' "{name}",'
    if len(line) + len(item) > 110:
        lines.append(line)
        line = "   "
    line += item
lines.append(line)
text = f"""// Written by scripts/sympy-names.py from SymPy {sympy.__version__}: the names that SymPy's parser reads as
// something other than a symbol of that name (its functions, constants, classes and assumptions,
// Python's builtins and keywords). A column of one of these names is written Symbol('name') in SymPy text.
#include "study/formula.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace gep::study {{

namespace {{

constexpr std::array<std::string_view, {len(names)}> sympyNames = {{
{chr(10).join(lines)}
}};

}}  // namespace

bool sympyReadsAsOther(std::string_view name) {{
    return std::binary_search(sympyNames.begin(), sympyNames.end(), name);
}}

}}  // namespace gep::study
"""
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "src", "study", "render", "sympy_names.cpp"), "w", encoding="utf-8") as file:
    file.write(text)
