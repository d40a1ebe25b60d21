#include "evolution/operators.hpp"

#include <algorithm>
#include <cassert>

namespace gep {

namespace {

bool isFunctionCode(SymbolCode code) {
    for (std::int32_t entry = numberOfFunctions; entry < symbolTableSize; ++entry) {
        if (symbolCodes[entry] == code) return false;
    }
    return true;
}

template <typename Buffer>
void clearStaging(Buffer& staging, StagingMode mode) {
    if (mode == StagingMode::pickedRows) return;
    for (auto& row : staging) row.fill(0);
}

template <typename Buffer>
void commitRows(const PickList& picks, Buffer& staging, Population& population, StagingMode mode) {
    using Value = typename Buffer::value_type::value_type;
    if (mode == StagingMode::pickedRows) {
        for (std::int32_t k = 0; k < picks.size; ++k) {
            const std::int32_t row = picks.entries[k];
            for (std::int32_t position = 0; position < chromosomeLength; ++position) {
                population.codes[row][position] = static_cast<SymbolCode>(staging[row][position]);
            }
        }
        return;
    }
    for (std::int32_t row = 0; row < populationSize; ++row) {
        if (picks.contains(row)) continue;
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            staging[row][position] = static_cast<Value>(population.codes[row][position]);
        }
    }
    for (std::int32_t row = 0; row < populationSize; ++row) {
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            population.codes[row][position] = static_cast<SymbolCode>(staging[row][position]);
        }
    }
}

// Writes into `target` the row `source` with `length` symbols taken from `source` at `from` put
// at `at`, inside the head that starts at h. The old head from `at` on moves `length` places
// towards the tail, and whatever passes the head's end is dropped. Tails never change.
void writeHeadInsertion(const CodeRow& source, std::int32_t h, std::int32_t at, std::int32_t from,
                        std::int32_t length, std::int32_t* target) {
    for (std::int32_t position = 0; position < chromosomeLength; ++position) target[position] = source[position];
    for (std::int32_t k = 0; k < length; ++k) target[at + k] = source[from + k];
    for (std::int32_t position = at + length; position < h + headLength; ++position) {
        target[position] = source[position - length];
    }
}

}  // namespace

bool PickList::contains(std::int32_t individual) const {
    for (std::int32_t k = 0; k < size; ++k) {
        if (entries[k] == individual) return true;
    }
    return false;
}

PickList pickDistinct(std::int32_t count, RandomGenerator& generator) {
    assert(count >= 0 && count <= maximumPicks);
    PickList picks;
    while (picks.size < count) {
        const std::int32_t drawn = randomInRange(generator, 0, populationSize - 1);
        bool duplicate = false;
        for (std::int32_t k = picks.size - 1; k >= 0; --k) {
            if (picks.entries[k] == drawn) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) picks.entries[picks.size++] = drawn;
    }
    return picks;
}

void commitStaging(const PickList& picks, StagingBuffer& staging, Population& population, StagingMode mode) {
    commitRows(picks, staging, population, mode);
}

void commitStaging(const PickList& picks, WideStagingBuffer& staging, Population& population, StagingMode mode) {
    commitRows(picks, staging, population, mode);
}

void mutatePopulation(Population& population, RandomGenerator& generator) {
    std::array<std::int32_t, mutationPointCount> mutationPoints{};
    for (std::int32_t& point : mutationPoints) point = randomInRange(generator, 1, populationPositions);
    for (std::int32_t point : mutationPoints) {
        const std::int32_t individual = (point - 1) / chromosomeLength;
        const std::int32_t position = (point - 1) % chromosomeLength;
        if (position % geneLength >= headLength) continue;
        SymbolCode& code = population.codes[individual][position];
        SymbolCode replacement = code;
        while (replacement == code) replacement = randomInRange(generator, 1, symbolTableSize);
        code = replacement;
    }
}

namespace {

constexpr std::int32_t transposedIndividuals = 3;

// The frame of the three transpositions: three distinct individuals, each new row built by
// `build(row as it stood, new row)` in the staging array, then the copy-back.
template <typename Build>
void transposeEach(Population& population, WideStagingBuffer& staging, StagingMode mode, RandomGenerator& generator,
                   Build build) {
    clearStaging(staging, mode);
    const PickList picks = pickDistinct(transposedIndividuals, generator);
    for (std::int32_t k = 0; k < picks.size; ++k) {
        const std::int32_t individual = picks.entries[k];
        build(population.codes[individual], staging[individual]);
    }
    commitStaging(picks, staging, population, mode);
}

}  // namespace

void rootTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode) {
    transposeEach(population, staging, mode, generator, [&](const CodeRow& row, auto& target) {
        const std::int32_t h = geneLength * randomInRange(generator, 0, genesPerChromosome - 1);
        const std::int32_t start = randomInRange(generator, h + 1, h + 3);
        std::int32_t found = -1;
        for (std::int32_t position = start; position <= h + 3 && found < 0; ++position) {
            if (isFunctionCode(row[position])) found = position;
        }
        if (found < 0) {
            std::copy(row.begin(), row.end(), target.begin());
            return;
        }
        const std::int32_t length =
            rootTransposonLengths[static_cast<std::size_t>(randomInRange(generator, 1, 3) - 1)];
        writeHeadInsertion(row, h, h, found, length, target.data());
    });
}

void insertionTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                            StagingMode mode) {
    transposeEach(population, staging, mode, generator, [&](const CodeRow& row, auto& target) {
        const std::int32_t h = geneLength * randomInRange(generator, 0, genesPerChromosome - 1);
        const std::int32_t from = randomInRange(generator, 0, chromosomeLength - 4);
        const std::int32_t at = randomInRange(generator, h + 1, h + 1);
        const std::int32_t length =
            insertionTransposonLengths[static_cast<std::size_t>(randomInRange(generator, 1, 3) - 1)];
        writeHeadInsertion(row, h, at, from, length, target.data());
    });
}

void geneTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode) {
    transposeEach(population, staging, mode, generator, [&](const CodeRow& row, auto& target) {
        const std::int32_t moved = geneLength * randomInRange(generator, 1, genesPerChromosome - 1);
        for (std::int32_t j = 0; j < geneLength; ++j) target[j] = row[moved + j];
        for (std::int32_t j = 0; j < moved; ++j) target[geneLength + j] = row[j];
        for (std::int32_t j = moved + geneLength; j < chromosomeLength; ++j) target[j] = row[j];
    });
}

namespace {

// Builds both offspring of every pair: position j comes from the partner when `exchanged(j)`.
template <typename Exchanged>
void recombinePairs(std::int32_t pairs, Population& population, StagingBuffer& staging,
                    RandomGenerator& generator, StagingMode mode, std::int32_t lo, std::int32_t hi,
                    Exchanged exchanged) {
    clearStaging(staging, mode);
    const PickList picks = pickDistinct(2 * pairs, generator);
    for (std::int32_t pair = 0; pair < pairs; ++pair) {
        const std::int32_t first = picks.entries[2 * pair];
        const std::int32_t second = picks.entries[2 * pair + 1];
        const std::int32_t point = randomInRange(generator, lo, hi);
        for (std::int32_t j = 0; j < chromosomeLength; ++j) {
            const bool swap = exchanged(point, j);
            const SymbolCode fromFirst = population.codes[first][j];
            const SymbolCode fromSecond = population.codes[second][j];
            staging[first][j] = static_cast<std::uint16_t>(swap ? fromSecond : fromFirst);
            staging[second][j] = static_cast<std::uint16_t>(swap ? fromFirst : fromSecond);
        }
    }
    commitStaging(picks, staging, population, mode);
}

}  // namespace

void onePointRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator,
                           StagingMode mode) {
    recombinePairs(3, population, staging, generator, mode, 1, chromosomeLength - 1,
                   [](std::int32_t point, std::int32_t j) { return j >= point; });
}

void geneRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode) {
    recombinePairs(7, population, staging, generator, mode, 0, genesPerChromosome - 1, [](std::int32_t gene, std::int32_t j) {
        return geneLength * gene <= j && j < geneLength * gene + geneLength;
    });
}

void applyOperators(Population& population, OperatorBuffers& buffers, RandomGenerator& generator,
                    StagingMode mode) {
    rootTransposition(population, buffers.rootTransposition, generator, mode);
    insertionTransposition(population, buffers.insertionTransposition, generator, mode);
    mutatePopulation(population, generator);
    geneTransposition(population, buffers.geneTransposition, generator, mode);
    onePointRecombination(population, buffers.onePointRecombination, generator, mode);
    geneRecombination(population, buffers.geneRecombination, generator, mode);
}

}  // namespace gep
