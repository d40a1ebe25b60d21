#pragma once

#include <optional>
#include <string>

#include "expression/decode.hpp"
#include "population/population.hpp"

namespace gep::study {

// Why `text` is not a chromosome of the experiment (44 symbols of "*+-/a", only "a" in the
// tails), or nothing when it is one.
std::optional<std::string> chromosomeError(const std::string& text);

SymbolRow chromosomeRow(const std::string& text);

// One decoded gene as an infix expression with the parentheses it needs, such as "a*a-a".
std::string geneInfix(const GeneGrid& cells);

// The sum of the four genes of a chromosome in lowest terms: polynomials with their terms by
// falling degree ("a^4+a^3+a^2+a"), a quotient as "(numerator)/(denominator)". Nothing when an
// expression divides by zero for every value of a.
std::optional<std::string> simplifiedFormula(const SymbolRow& chromosome);

// The formula, or "undefined (division by zero)".
std::string readableFormula(const SymbolRow& chromosome);

// The grids of a chromosome decoded on its own.
std::array<GeneGrid, genesPerChromosome> decodeChromosome(const SymbolRow& chromosome);

}  // namespace gep::study
