#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "expression/fitness.hpp"
#include "expression/gene_nodes.hpp"
#include "population/population.hpp"

namespace gep {

// The values of genes on the fitness cases, each computed once, by decoding and evaluating the
// gene on its own exactly as a generation does, and then looked up. A gene's values depend on
// nothing but its own symbols, so a population can be scored from them with the same results.
//
// When the genes a population can hold are few enough (K^head x T^tail: 3125 for the fixed
// experiment), they have a table indexed by the gene's codes. Otherwise genes are remembered by
// the symbols their expression reads (and the constants it reads), and a gene seen for the first
// time is evaluated then. The
// remembered genes take at most `budgetBytes` (their values, keys and bookkeeping): when one more
// would go beyond it, all are forgotten at once and computed again when met, to the same values,
// so the budget changes the time an experiment takes, never its results.
struct GeneValueCache {
    std::int32_t cases = 0;
    std::size_t budgetBytes = 0;
    std::size_t rememberedBytes = 0;
    bool direct = false;
    // The direct table: per gene 0 (not yet computed), 1 (valid) or 2 (an error on some case).
    std::vector<std::int8_t> known;
    std::vector<double> values;  // [gene index][case]
    // Remembered genes, by the codes their expression reads.
    std::unordered_map<std::string, std::int32_t> remembered;
    std::vector<std::int8_t> rememberedValid;
    std::vector<std::int32_t> arityOfCode;  // by code, for reading the expressed part of a gene
    SymbolCode constantCode = -1;           // the code of the constant terminal, -1 without constants
    // By offset in a gene: the lowest code its cell may hold, and how many more there are.
    std::vector<SymbolCode> cellLowest;
    std::vector<std::uint32_t> cellSpan;
    // The values of remembered genes, entry e's cases at rememberedValue(e): in blocks of whole
    // entries, allocated as genes are first remembered (never the whole budget at once), kept
    // when genes are forgotten, and never moved, so that a gene's values stay where they are.
    std::vector<std::unique_ptr<double[]>> rememberedBlocks;
    std::size_t entriesPerBlock = 1;
    double* rememberedValue(std::size_t entry) const {
        return rememberedBlocks[entry / entriesPerBlock].get() + (entry % entriesPerBlock) * static_cast<std::size_t>(cases);
    }
    // The values of fitted constants of the population being scored (see constantOf).
    std::span<const double> table;
    // Scratch: the key of a remembered gene, the table index of every gene of a population.
    std::string key;
    std::vector<std::int32_t> indices;
    // Scratch for evaluating one gene on its own: its nodes, and how they are computed (the
    // instructions, which the fixed experiment's shape is scored with too, give the same results
    // on each; under scoring by error, rules from a vector math library come first).
    GeneNodes nodes;
    NodeEvaluator evaluator;
    std::vector<double> columns;  // each variable's values on the cases, [variable][case]
    std::vector<const double*> variables;  // a block's columns

    explicit GeneValueCache(const Settings& settings);
};

// Forgets every remembered gene at once (each is computed again when next met, to the same
// values); the room their values took is kept for the next ones.
void forgetGenes(GeneValueCache& cache);

// Sets the statuses, case sums and scores of the whole population from the cache, with the
// same results as decoding, evaluating and scoring it. Gene results are not filled in. Returns
// false, having changed nothing, when a row holds a gene outside the form of a chromosome (a
// code outside the table, or a function in a tail).
bool scorePopulationFromCache(const Settings& settings, GeneValueCache& cache, const Population& population,
                              Evaluation& evaluation, Scores& scores);

}  // namespace gep
