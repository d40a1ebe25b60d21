#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace gep {

// A chromosome as text: the characters of its heads and tails, gene after gene (the row's
// characters); with constants each gene's Dc follows its tail as digits, and after all genes
// come each gene's constants, "|c0,c1,...", each written as the shortest decimal that reads back
// as the same double. For example, with two genes of head 2 and three constants:
// "+?a?a012*aa?a200|1.25,-3.5,0.75|2,4.5,-1". `row` may be a row on its own (see rowTable).
std::string chromosomeText(const Settings& settings, std::span<const SymbolCode> row);

// Reads a chromosome's text into its row of codes (`row` gets chromosomeLength codes). Returns
// why the text is not a chromosome of the settings, or nothing: its length in symbols of the set,
// only terminals in the tails, digits below the number of constants in each Dc, and each
// gene's constants, each one low + step x k for a whole k from 0 to the largest (with constants
// fitted by least squares, any finite number: the row then carries the values off the grid after
// its chromosome, see constantOf).
std::optional<std::string> readChromosome(const Settings& settings, std::string_view text,
                                          std::vector<SymbolCode>& row);

}  // namespace gep
