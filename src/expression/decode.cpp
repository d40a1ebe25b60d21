#include "expression/decode.hpp"

namespace gep {

void decodeGene(const Symbol* symbols, const SymbolCode* codes, std::int32_t gene, GeneGrid& cells,
                GeneValues& values) {
    std::int32_t position = gene * geneLength;
    std::int32_t needed = 1;
    for (std::int32_t level = 0; level < gridLevels; ++level) {
        std::int32_t placed = 0;
        std::int32_t children = 0;
        for (std::int32_t slot = 0; slot < gridSlots && position < chromosomeLength; ++slot) {
            const char symbol = symbols[position];
            const std::int32_t arity = arityOf(symbol);
            if (arity >= 0) {
                cells[level][slot] = symbol;
                values[level][slot] = static_cast<double>(codes[position]);
                ++placed;
                children += arity;
            }
            ++position;
            if (placed == needed) break;
        }
        needed = children;
        if (needed == 0 || position >= chromosomeLength) return;
    }
}

void decodeGene(const Population& population, std::int32_t individual, std::int32_t gene,
                ExpressionGrid& expressions, ValueGrid& values) {
    decodeGene(population.symbols[individual].data(), population.codes[individual].data(), gene,
               expressions[individual][gene], values[individual][gene]);
}

void clearGrids(ExpressionGrid& expressions, ValueGrid& values) {
    for (auto& individual : expressions)
        for (auto& gene : individual)
            for (auto& level : gene) level.fill(emptyCell);
    for (auto& individual : values)
        for (auto& gene : individual)
            for (auto& level : gene) level.fill(0.0);
}

void decodePopulation(const Population& population, ExpressionGrid& expressions, ValueGrid& values) {
    clearGrids(expressions, values);
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
            decodeGene(population, individual, gene, expressions, values);
        }
    }
}

void decodeIndividual(const Population& population, std::int32_t individual, ExpressionGrid& expressions,
                      ValueGrid& values) {
    for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
        for (auto& level : expressions[individual][gene]) level.fill(emptyCell);
        for (auto& level : values[individual][gene]) level.fill(0.0);
        decodeGene(population, individual, gene, expressions, values);
    }
}

void fillGeneTerminals(const GeneGrid& cells, GeneValues& values, double a) {
    for (std::int32_t level = 0; level < gridLevels && cells[level][0] != emptyCell; ++level) {
        for (std::int32_t slot = 0; slot < gridSlots && cells[level][slot] != emptyCell; ++slot) {
            if (cells[level][slot] == 'a') values[level][slot] = a;
        }
    }
}

void fillTerminals(const ExpressionGrid& expressions, ValueGrid& values, double a) {
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        if (expressions[individual][0][0][0] == emptyCell) continue;
        for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
            fillGeneTerminals(expressions[individual][gene], values[individual][gene], a);
        }
    }
}

}  // namespace gep
