#pragma once

#include "core/primitives.hpp"

namespace gep {

// The rule of a function over many cases through SLEEF's vectorised functions, four cases to an
// AVX2 register: sine, cosine, e to the power x, the natural logarithm and the power. Each value
// is within one unit in the last place of the exact result (SLEEF's bound for these functions),
// not always the standard library's own bits, and the rule fails exactly where the function's
// scalar rule fails on the value it gives. Null for any other function, on a processor without
// AVX2 and FMA, or in a build without SLEEF. A case's value does not depend on its place among
// the cases.
CasesRule vectorRuleOf(Symbol symbol);

}  // namespace gep
