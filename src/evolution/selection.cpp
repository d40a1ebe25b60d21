#include "evolution/selection.hpp"

#include "core/cpu.hpp"
#include "expression/gene_nodes.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace gep {

void clearGenerationRecord(GenerationRecord& record) {
    std::fill(record.bestFitness.begin(), record.bestFitness.end(), 0.0);
    std::fill(record.solved.begin(), record.solved.end(), 0);
    std::fill(record.codes.begin(), record.codes.end(), 0);
}

std::optional<std::int32_t> firstPerfectGeneration(const Settings& settings, const GenerationRecord& record) {
    for (std::int32_t generation = 0; generation < settings.generations; ++generation) {
        if (record.solved[static_cast<std::size_t>(generation)] != 0) {
            return generation;
        }
    }
    return std::nullopt;
}

void transferElite(std::int32_t generation, const GenerationRecord& record, Population& population) {
    if (generation < 1) return;
    const auto elite = record.chromosome(generation - 1);
    std::copy(elite.begin(), elite.end(), population.codeRow(0).begin());
}

double averageFitness(const Settings& settings, const Scores& scores) {
    std::int64_t total = 0;
    for (std::int32_t value : scores.fitness) total += value;
    return static_cast<double>(total) * settings.reciprocalPopulation;
}

void cumulativeSlots(const Settings& settings, std::span<const std::int32_t> fitness, double average,
                     std::span<std::int32_t> slots) {
    // Two individuals at a time where the arithmetic allows, with the same results: the
    // quotients are added one by one in order, and a product of two whole numbers below 2^53
    // is exact in doubles as in 64-bit integers.
    const std::size_t pairs = fitness.size() / 2;
    auto fitnessPair = [&](std::size_t pair) {
        return DoublePair{static_cast<double>(fitness[2 * pair]), static_cast<double>(fitness[2 * pair + 1])};
    };
    double relativeSum = 0.0;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        const DoublePair quotient = fitnessPair(pair) / broadcast(average);
        relativeSum += quotient[0];
        relativeSum += quotient[1];
    }
    if (fitness.size() % 2 != 0) relativeSum += fitness.back() / average;
    const double divisor = relativeSum * average;
    auto shareOf = [&](std::size_t individual) {
        return static_cast<double>(std::int64_t{fitness[individual]} * settings.rouletteSlots) / divisor;
    };
    // Each entry is the previous one plus a share, truncated. While the table stays below 2^22 that
    // is the previous entry plus the share's whole part, unless the share's fraction is near 1 (see
    // nearWholeFraction); then the shares are independent of each other and only whole numbers
    // are chained.
    if (settings.rouletteSlots < mostWholePartTotal / 2) {
        const DoublePair slotsPerShare = broadcast(static_cast<double>(settings.rouletteSlots));
        std::int32_t total = 0;
        LaneMask nearWhole{};
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            const DoublePair share = fitnessPair(pair) * slotsPerShare / broadcast(divisor);
            const IntPair whole = __builtin_convertvector(share, IntPair);
            nearWhole |= share - __builtin_convertvector(whole, DoublePair) >= broadcast(nearWholeFraction);
            total += whole[0];
            slots[2 * pair] = total;
            total += whole[1];
            slots[2 * pair + 1] = total;
        }
        bool nearAny = (nearWhole[0] | nearWhole[1]) != 0;
        if (fitness.size() % 2 != 0) {
            const double share = shareOf(fitness.size() - 1);
            const auto whole = static_cast<std::int32_t>(share);
            nearAny |= share - whole >= nearWholeFraction;
            slots.back() = total + whole;
        }
        if (!nearAny) return;
    }
    for (std::size_t individual = 0; individual < fitness.size(); ++individual) {
        const double share = shareOf(individual);
        slots[individual] = static_cast<std::int32_t>(individual == 0 ? share : share + slots[individual - 1]);
    }
}

namespace {

// Lanes of 32-bit integers in a vector register of `Bytes`.
template <std::size_t Bytes>
struct LaneGroup;
template <>
struct LaneGroup<16> {
    using type = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneGroup<32> {
    using type = std::int32_t __attribute__((vector_size(32)));
};

// The owners of draws in a table of at most 64 entries: every draw counts the entries below it.
// The draws are held in groups of lanes, four groups at a time, and each entry is compared with
// all of them at once, with no chain from one comparison to the next in a lane.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void countOwners(std::span<const std::int32_t> slots, std::span<const std::int32_t> draws,
                                               std::span<std::int32_t> owners) {
    constexpr std::size_t lanes = Bytes / sizeof(std::int32_t);
    constexpr std::size_t groups = 4;
    using Group = typename LaneGroup<Bytes>::type;
    const Group lastIndividual = Group{} + (static_cast<std::int32_t>(slots.size()) - 1);
    for (std::size_t first = 0; first < draws.size(); first += groups * lanes) {
        const std::size_t count = std::min(groups * lanes, draws.size() - first);
        // Lanes past the last draw are set too; their counts are not kept.
        std::int32_t held[groups * lanes];
        std::fill(held + count, held + groups * lanes, INT32_MIN);
        std::memcpy(held, draws.data() + first, count * sizeof *held);
        Group drawn[groups];
        std::memcpy(drawn, held, sizeof drawn);
        Group counts[groups] = {};
        for (const std::int32_t slot : slots) {
            const Group entry = Group{} + slot;
            for (std::size_t group = 0; group < groups; ++group) counts[group] -= entry < drawn[group];
        }
        for (std::size_t group = 0; group < groups; ++group) {
            counts[group] = counts[group] < lastIndividual ? counts[group] : lastIndividual;
        }
        std::memcpy(held, counts, sizeof held);
        std::memcpy(owners.data() + first, held, count * sizeof *held);
    }
}

#if GEP_AVX2_KERNELS
[[gnu::target("avx2")]] void countOwnersAvx2(std::span<const std::int32_t> slots, std::span<const std::int32_t> draws,
                                             std::span<std::int32_t> owners) {
    countOwners<32>(slots, draws, owners);
}
#endif

// Row `row` of `to` becomes a copy of row `owners[row]` of `from`, for rows of `Cells` cells
// (0: `cells`). With the length a constant, each copy is a fixed number of vector moves.
template <std::size_t Cells>
[[gnu::always_inline]] inline void copyOwnedRows(std::span<const std::int32_t> owners, const SymbolCode* from,
                                                 SymbolCode* to, std::size_t cells) {
    const std::size_t length = Cells ? Cells : cells;
    for (std::size_t row = 0; row < owners.size(); ++row) {
        std::memcpy(to + row * length, from + static_cast<std::size_t>(owners[row]) * length, length * sizeof *to);
    }
}

constexpr auto fixedRowCells = static_cast<std::size_t>(fixedShape.rowCells());

#if GEP_AVX2_KERNELS
[[gnu::target("avx2")]] void copyFixedOwnedRowsAvx2(std::span<const std::int32_t> owners, const SymbolCode* from,
                                                    SymbolCode* to) {
    copyOwnedRows<fixedRowCells>(owners, from, to, fixedRowCells);
}
#endif

// The new code array of a selection: the owners' rows in order, in rows of `cells` cells.
void copyOwnedRows(std::span<const std::int32_t> owners, const SymbolCode* from, SymbolCode* to, std::size_t cells,
                   [[maybe_unused]] SimdTarget target) {
    if (cells == fixedRowCells) {
#if GEP_AVX2_KERNELS
        if (target == SimdTarget::avx2) return copyFixedOwnedRowsAvx2(owners, from, to);
#endif
        return copyOwnedRows<fixedRowCells>(owners, from, to, cells);
    }
    copyOwnedRows<0>(owners, from, to, cells);
}

}  // namespace

void selectedIndividuals(std::span<const std::int32_t> slots, std::span<const std::int32_t> draws,
                         std::span<std::int32_t> owners, [[maybe_unused]] SimdTarget target) {
    // The table never decreases, so a draw's owner is the number of entries below the draw (the
    // last individual for a draw beyond the table).
    const auto lastIndividual = static_cast<std::int32_t>(slots.size()) - 1;
    if (slots.size() <= 64) {
#if GEP_AVX2_KERNELS
        if (target == SimdTarget::avx2) return countOwnersAvx2(slots, draws, owners);
#endif
        return countOwners<16>(slots, draws, owners);
    }
    for (std::size_t at = 0; at < draws.size(); ++at) {
        // Found by halving the table, with the comparison turned into arithmetic rather than a
        // branch that a random draw would mispredict.
        const std::int32_t draw = draws[at];
        const std::int32_t* first = slots.data();
        std::size_t count = slots.size();
        while (count > 1) {
            const std::size_t half = count / 2;
            // All bits of the mask are set when the owner lies beyond this half (no branch, which
            // compilers emit for the plain conditional).
            const std::size_t beyond = std::size_t{0} - static_cast<std::size_t>(first[half - 1] < draw);
            first += half & beyond;
            count -= half;
        }
        const auto below = static_cast<std::int32_t>(first - slots.data()) + (*first < draw ? 1 : 0);
        owners[at] = std::min(below, lastIndividual);
    }
}

std::int32_t selectedIndividual(std::span<const std::int32_t> slots, std::int32_t draw) {
    std::int32_t owner = 0;
    selectedIndividuals(slots, {&draw, 1}, {&owner, 1});
    return owner;
}

namespace {

// How far ahead of the current winner a contestant's error is, as a share of the larger of the
// two: 1 when only the contestant's is finite, 0 when the two count as equal.
double relativeLead(const Settings& settings, double contestant, double current) {
    if (!lowerError(settings, contestant, current) && !lowerError(settings, current, contestant)) return 0;
    if (!std::isfinite(current)) return 1;
    if (!std::isfinite(contestant)) return -1;
    return (current - contestant) / std::max(contestant, current);
}

}  // namespace

void tournamentOwners(const Settings& settings, std::span<const std::int32_t> fitness, const Population& population,
                      SelectionBuffers& buffers, RandomGenerator& generator, std::span<const double> error) {
    randomRunInRange(generator, 0, settings.population - 1, buffers.entrants);
    const auto size = static_cast<std::size_t>(settings.tournamentSize);
    if (settings.parsimony > 0) {
        // The expressed nodes of every individual, which contestants of close fitness compare.
        buffers.sizes.resize(static_cast<std::size_t>(settings.population));
        for (std::int32_t individual = 0; individual < settings.population; ++individual) {
            buffers.sizes[static_cast<std::size_t>(individual)] = expressedSize(settings, population.codeRow(individual));
        }
    }
    for (std::size_t row = 0; row < buffers.owners.size(); ++row) {
        const std::int32_t* drawn = buffers.entrants.data() + row * size;
        std::int32_t winner = drawn[0];
        for (std::size_t k = 1; k < size; ++k) {
            const auto contestant = static_cast<std::size_t>(drawn[k]);
            const auto current = static_cast<std::size_t>(winner);
            if (!error.empty()) {
                const double ahead = relativeLead(settings, error[contestant], error[current]);
                if (settings.parsimony > 0 ? ahead >= settings.parsimony ||
                                                 (std::fabs(ahead) < settings.parsimony &&
                                                  buffers.sizes[contestant] < buffers.sizes[current])
                                           : ahead > 0) {
                    winner = drawn[k];
                }
            } else if (settings.parsimony > 0) {
                // Fitter by the parsimony or more wins; within less than it, smaller wins.
                const double ahead = static_cast<double>(fitness[contestant]) - static_cast<double>(fitness[current]);
                if (ahead >= settings.parsimony ||
                    (std::fabs(ahead) < settings.parsimony && buffers.sizes[contestant] < buffers.sizes[current])) {
                    winner = drawn[k];
                }
            } else if (fitness[contestant] > fitness[current]) {
                winner = drawn[k];
            }
        }
        buffers.owners[row] = winner;
    }
}

double selectPopulation(const Settings& settings, std::int32_t generation, const Scores& scores,
                        Population& population, GenerationRecord& record, SelectionBuffers& buffers,
                        RandomGenerator& generator) {
    const double average = averageFitness(settings, scores);
    if (!selectable(settings, scores, average)) return average;

    record.bestFitness[static_cast<std::size_t>(generation)] = static_cast<double>(scores.bestFitness);
    record.solved[static_cast<std::size_t>(generation)] = scores.bestSolves ? 1 : 0;
    const auto best = population.codeRow(scores.bestIndex);
    std::copy(best.begin(), best.end(), record.chromosome(generation).begin());

    if (settings.selection == Selection::tournament) {
        tournamentOwners(settings, scores.fitness, population, buffers, generator, scores.error);
    } else {
        cumulativeSlots(settings, scores.fitness, average, buffers.slots);
        // The shares add up to all the slots and each entry loses less than one slot to
        // truncation, so the last entry is positive: the draw below always has a value to land on.
        const std::int32_t last = buffers.slots.back();
        assert(last >= 1);
        randomRunInRange(generator, 1, last, buffers.draws);
        selectedIndividuals(buffers.slots, buffers.draws, buffers.owners, generator.target);
    }

    copyOwnedRows(buffers.owners, population.codes.data(), buffers.rows.data(), population.rowSize(), generator.target);
    population.codes.swap(buffers.rows);
    return average;
}

}  // namespace gep
