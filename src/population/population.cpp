/*
 * Creates and clears populations and keeps the numbering of their constants. A constant cell holds
 * either a grid index or, above the grid's bound, a reference into a table of values, so codes and
 * table have to change together. gridCode and appendConstant turn a value into a code, and
 * moveRefined uses them to carry a row's references from one table to another, both for a single
 * row taken out and for the compaction of a whole population.
 */
#include "population/population.hpp"

#include <algorithm>
#include <cmath>

namespace gep {

std::optional<SymbolCode> gridCode(const ConstantGrid& grid, double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double k = std::round((value - grid.constantLow) / grid.constantStep);
    // Tested before the cast, since converting a double that does not fit the integer is
    // undefined. Written as a negation so that a NaN is refused too.
    if (!(k >= 0 && k <= grid.constantBound)) return std::nullopt;
    const auto code = static_cast<SymbolCode>(k);
    // Rounding finds only the nearest point, so the value must match it exactly. With low -10 and
    // step 0.5, 1.25 gives 22.5, rounded to 23, whose value 1.5 differs: not on the grid.
    if (grid.constantValue(code) != value) return std::nullopt;
    return code;
}

SymbolCode appendConstant(const ConstantGrid& grid, std::vector<double>& table, double value) {
    if (const std::optional<SymbolCode> k = gridCode(grid, value)) return *k;
    table.push_back(value);
    // The size already counts the new value: with bound 100 the first value gets code 101, which
    // constantOf reads at index 0. Equal values are not merged; each call adds its own entry.
    return grid.constantBound + static_cast<SymbolCode>(table.size());
}

namespace {

// Gives every refined cell of `row` a code of `to`, with the value it names in `from`.
void moveRefined(const Settings& settings, std::span<SymbolCode> row, std::span<const double> from,
                 std::vector<double>& to) {
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        SymbolCode* constants = row.data() + gene * settings.geneLength + settings.constantsStart();
        for (std::int32_t k = 0; k < settings.constants; ++k) {
            if (constants[k] > settings.constantBound) {
                // The old code is resolved in `from` before the new one replaces it, so `from` and
                // `to` must be different tables.
                constants[k] = appendConstant(settings, to, constantOf(settings, from, constants[k]));
            }
        }
    }
}

}  // namespace

void rowOnItsOwn(const Settings& settings, std::span<const SymbolCode> row, std::span<const double> table,
                 Chromosome& own) {
    // The row must hold at least chromosomeLength codes. Renumbering works on this copy and leaves
    // the row as it was: with bound 100, refined codes 107 and 103 become 101 and 102 here.
    own.codes.assign(row.begin(), row.begin() + settings.chromosomeLength);
    own.constants.clear();
    if (settings.fitConstants) moveRefined(settings, own.codes, table, own.constants);
}

void compactConstants(const Settings& settings, Population& population) {
    std::vector<double> table;
    // Only a starting size: two rows that share a refined code each get an entry of their own, so
    // the new table can outgrow the old.
    table.reserve(population.refined.size());
    for (std::int32_t row = 0; row < population.rows; ++row) {
        moveRefined(settings, population.codeRow(row), population.refined, table);
    }
    // Swapped only after the last row, because rows not yet moved still name values of the old
    // table.
    population.refined.swap(table);
}

std::string rowCharacters(const Settings& settings, std::span<const SymbolCode> row) {
    // A shorter row is written as far as it goes, a longer one is cut at the chromosome's length.
    const std::size_t cells = std::min(row.size(), static_cast<std::size_t>(settings.chromosomeLength));
    std::string characters;
    for (std::size_t position = 0; position < cells; ++position) {
        const auto offset = static_cast<std::int32_t>(position % static_cast<std::size_t>(settings.geneLength));
        appendSymbolText(characters, cellCharacter(settings, offset, row[position]));
    }
    return characters;
}

void clearPopulation(Population& population) {
    std::fill(population.codes.begin(), population.codes.end(), 0);
    // Zeroed cells name no refined value, so the table can go as well.
    population.refined.clear();
}

// The order of the draws decides which population a seed gives, so moving or merging these loops
// changes the result. `refined` is left alone: no constant drawn here lies above the grid's bound.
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
    // With a head of one cell this is empty, and the root is the whole head.
    std::vector<std::int32_t> heads(static_cast<std::size_t>(genesPerBatch * headRest));

    for (std::int32_t batch = 0; batch < settings.genes; ++batch) {
        // Codes 1 to `functions` are the functions, so no gene starts with a terminal.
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
                // A single terminal is written without a draw, which leaves the generator where it
                // was.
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
            // A second pass over the genes, so that the batch's Dc cells are all drawn before its
            // first constant.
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
        // With 4 individuals of two genes of 11 cells, batch 0 fills cells 0 to 43, which are rows
        // 0 and 1, and batch 1 fills rows 2 and 3.
        std::copy(batchCodes.begin(), batchCodes.end(), population.codes.begin() + static_cast<std::ptrdiff_t>(start));
    }
}

}  // namespace gep
