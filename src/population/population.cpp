#include "population/population.hpp"

#include <algorithm>

namespace gep {

std::string rowCharacters(const Settings& settings, std::span<const SymbolCode> row) {
    std::string characters(row.size(), '\0');
    for (std::size_t position = 0; position < row.size(); ++position) {
        const auto offset = static_cast<std::int32_t>(position % static_cast<std::size_t>(settings.geneLength));
        characters[position] = cellCharacter(settings, offset, row[position]);
    }
    return characters;
}

void clearPopulation(Population& population) {
    std::fill(population.codes.begin(), population.codes.end(), 0);
}

void initPopulation(const Settings& settings, Population& population, RandomGenerator& generator) {
    const std::int32_t genesPerBatch = settings.population;
    const std::int32_t length = settings.geneLength;
    const std::int32_t functions = settings.symbols.functions;
    const CodeRange head = cellCodes(settings, CellKind::head);
    const CodeRange tail = cellCodes(settings, CellKind::tail);
    const CodeRange index = cellCodes(settings, CellKind::dc);
    const CodeRange constant = cellCodes(settings, CellKind::constant);
    const std::size_t batchPositions = static_cast<std::size_t>(genesPerBatch * length);
    std::vector<SymbolCode> batchCodes(batchPositions);

    // The roots of a batch are one run of draws, the rest of its heads another.
    const std::int32_t headRest = settings.head - 1;
    std::vector<std::int32_t> roots(static_cast<std::size_t>(genesPerBatch));
    std::vector<std::int32_t> heads(static_cast<std::size_t>(genesPerBatch * headRest));

    for (std::int32_t batch = 0; batch < settings.genes; ++batch) {
        randomRunInRange(generator, 1, functions, roots);
        randomRunInRange(generator, head.lowest, head.highest, heads);
        for (std::int32_t gene = 0; gene < genesPerBatch; ++gene) {
            batchCodes[static_cast<std::size_t>(gene * length)] = roots[static_cast<std::size_t>(gene)];
            for (std::int32_t position = 1; position < settings.head; ++position) {
                batchCodes[static_cast<std::size_t>(gene * length + position)] =
                    heads[static_cast<std::size_t>(gene * headRest + position - 1)];
            }
        }
        for (std::int32_t gene = 0; gene < genesPerBatch; ++gene) {
            for (std::int32_t position = settings.head; position < settings.expressionLength; ++position) {
                batchCodes[static_cast<std::size_t>(gene * length + position)] =
                    tail.lowest == tail.highest ? tail.lowest : randomInRange(generator, tail.lowest, tail.highest);
            }
        }
        if (settings.constants > 0) {
            for (std::int32_t gene = 0; gene < genesPerBatch; ++gene) {
                const std::int32_t dc = gene * length + settings.expressionLength;
                for (std::int32_t position = dc; position < dc + settings.dcLength; ++position) {
                    batchCodes[static_cast<std::size_t>(position)] = randomInRange(generator, index.lowest, index.highest);
                }
            }
            for (std::int32_t gene = 0; gene < genesPerBatch; ++gene) {
                const std::int32_t first = gene * length + settings.constantsStart();
                for (std::int32_t position = first; position < first + settings.constants; ++position) {
                    batchCodes[static_cast<std::size_t>(position)] = randomInRange(generator, constant.lowest, constant.highest);
                }
            }
        }
        // Gene p of batch b is gene b * P + p in reading order, so the batch fills one stretch
        // of the population read row after row.
        const std::size_t start = static_cast<std::size_t>(batch) * batchPositions;
        std::copy(batchCodes.begin(), batchCodes.end(), population.codes.begin() + static_cast<std::ptrdiff_t>(start));
    }
}

}  // namespace gep
