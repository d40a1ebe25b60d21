#include "expression/gene_table.hpp"

#include <memory>

namespace gep {

namespace {

GeneOutcome evaluateLoneGene(std::int32_t index) {
    SymbolRow symbols{};
    CodeRow codes{};
    symbols.fill('a');
    codes.fill(terminalCode);
    for (std::int32_t position = headLength - 1; position >= 0; --position) {
        codes[position] = index % symbolTableSize + 1;
        symbols[position] = codeToSymbol(codes[position]);
        index /= symbolTableSize;
    }
    GeneGrid cells;
    for (auto& level : cells) level.fill(emptyCell);
    GeneValues values{};
    decodeGene(symbols.data(), codes.data(), 0, cells, values);

    GeneOutcome outcome;
    for (std::int32_t fitnessCase = 0; fitnessCase < numberOfFitnessCases; ++fitnessCase) {
        fillGeneTerminals(cells, values, fitnessCaseA[fitnessCase]);
        const std::optional<double> result = evaluateGene(cells, values);
        if (!result) return outcome;
        outcome.values[fitnessCase] = *result;
    }
    outcome.valid = true;
    return outcome;
}

}  // namespace

const GeneTable& geneTable() {
    static const std::unique_ptr<const GeneTable> table = [] {
        auto built = std::make_unique<GeneTable>();
        for (std::int32_t index = 0; index < possibleGenes; ++index) (*built)[index] = evaluateLoneGene(index);
        return built;
    }();
    return *table;
}

std::int32_t geneIndex(const CodeRow& row, std::int32_t gene) {
    const std::int32_t start = gene * geneLength;
    std::int32_t index = 0;
    for (std::int32_t position = start; position < start + headLength; ++position) {
        const SymbolCode code = row[position];
        if (code < 1 || code > symbolTableSize) return -1;
        index = index * symbolTableSize + (code - 1);
    }
    for (std::int32_t position = start + headLength; position < start + geneLength; ++position) {
        if (row[position] != terminalCode) return -1;
    }
    return index;
}

bool scorePopulationFromTable(const Population& population, Evaluation& evaluation, Scores& scores) {
    std::array<std::array<std::int32_t, genesPerChromosome>, populationSize> indices;
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
            indices[individual][gene] = geneIndex(population.codes[individual], gene);
            if (indices[individual][gene] < 0) return false;
        }
    }

    const GeneTable& table = geneTable();
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        const auto& genes = indices[individual];
        auto& sums = evaluation.caseSums[individual];
        sums.fill(0.0);
        bool valid = true;
        for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) valid = valid && table[genes[gene]].valid;
        evaluation.status[individual] = valid ? statusValid : statusError;
        std::int32_t fitness = 0;
        if (valid) {
            // Added gene by gene from 0.0, in the order in which the genes are summed otherwise.
            for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
                const auto& values = table[genes[gene]].values;
                for (std::int32_t fitnessCase = 0; fitnessCase < numberOfFitnessCases; ++fitnessCase) {
                    sums[fitnessCase] += values[fitnessCase];
                }
            }
            fitness = fitnessOfCases(sums);
        }
        scores.fitness[individual] = fitness;
    }
    findBest(scores);
    return true;
}

}  // namespace gep
