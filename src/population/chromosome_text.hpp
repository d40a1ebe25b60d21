#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "population/population.hpp"

namespace gep {

// A chromosome as text: the characters of its heads and tails, gene after gene (the row's
// characters); with constants each gene's Dc follows its tail as digits, and after all genes
// come each gene's constants, "|c0,c1,...", each written as the shortest decimal that reads back
// as the same double. For example, with two genes of head 2 and three constants:
// "+?a?a012*aa?a200|1.25,-3.5,0.75|2,4.5,-1". `constants` are the values the refined cells of
// `codes` name (see constantOf).
std::string chromosomeText(const Settings& settings, std::span<const SymbolCode> codes, std::span<const double> constants);
inline std::string chromosomeText(const Settings& settings, const Chromosome& chromosome) {
    return chromosomeText(settings, chromosome.codes, chromosome.constants);
}

// Reads a chromosome's text (`chromosome` gets chromosomeLength codes). Returns why the text is
// not a chromosome of the settings, or nothing: its length in symbols of the set, only terminals
// in the tails, digits below the number of constants in each Dc, and each gene's constants, each
// one low + step x k for a whole k from 0 to the largest (with constants fitted by least squares,
// any finite number: the values off the grid are then the chromosome's constants, see
// constantOf).
std::optional<std::string> readChromosome(const Settings& settings, std::string_view text, Chromosome& chromosome);

}  // namespace gep
