#include "evolution/operators.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace gep {

namespace {

// Copies a row between the code array and a staging array: as memory when their cells are of one
// type, cell by cell otherwise.
template <typename From, typename To>
void copyCells(std::span<From> from, std::span<To> to) {
    if constexpr (std::is_same_v<std::remove_const_t<From>, To>) {
        std::memcpy(to.data(), from.data(), from.size_bytes());
    } else {
        std::transform(from.begin(), from.end(), to.begin(), [](From cell) { return static_cast<To>(cell); });
    }
}

// Copies a row to `to` unless `to` is the row itself.
template <typename From, typename To>
void copyRowAside(std::span<From> from, std::span<To> to) {
    if (static_cast<const void*>(from.data()) != static_cast<const void*>(to.data())) copyCells(from, to);
}

// Exchanges the cells of two spans of one length in different rows, four at a time. The last
// four cells of each are read before anything is written, so that a last group of four that
// overlaps the one before it exchanges the original cells.
void exchangeCells(std::span<SymbolCode> a, std::span<SymbolCode> b) {
    const std::size_t count = a.size();
    if (count < 4) {
        std::swap_ranges(a.begin(), a.end(), b.begin());
        return;
    }
    using Quad = SymbolCode __attribute__((vector_size(16)));
    Quad lastA;
    Quad lastB;
    std::memcpy(&lastA, a.data() + count - 4, sizeof lastA);
    std::memcpy(&lastB, b.data() + count - 4, sizeof lastB);
    for (std::size_t at = 0; at + 4 < count; at += 4) {
        Quad x;
        Quad y;
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        std::memcpy(a.data() + at, &y, sizeof y);
        std::memcpy(b.data() + at, &x, sizeof x);
    }
    std::memcpy(a.data() + count - 4, &lastB, sizeof lastB);
    std::memcpy(b.data() + count - 4, &lastA, sizeof lastA);
}

}  // namespace

bool PickList::contains(std::int32_t individual) const {
    return std::find(entries.begin(), entries.end(), individual) != entries.end();
}

void pickDistinct(std::int32_t count, std::int32_t population, RandomGenerator& generator, PickList& picks) {
    picks.entries.clear();
    if (count <= 0) return;
    if (population <= 64) {
        // Small populations keep the individuals picked so far as bits of one word. Every draw is
        // written at the end of the list, which only a new individual lengthens: no branch
        // depends on the draws.
        std::uint64_t picked = 0;
        picks.entries.resize(static_cast<std::size_t>(count));
        std::int32_t taken = 0;
        drawWhile(generator, 0, population - 1, [&](std::int32_t drawn) {
            const std::uint64_t bit = std::uint64_t{1} << drawn;
            picks.entries[static_cast<std::size_t>(taken)] = drawn;
            taken += (picked & bit) == 0 ? 1 : 0;
            picked |= bit;
            return taken < count;
        });
        return;
    }
    drawWhile(generator, 0, population - 1, [&](std::int32_t drawn) {
        if (std::find(picks.entries.rbegin(), picks.entries.rend(), drawn) == picks.entries.rend()) {
            picks.entries.push_back(drawn);
        }
        return static_cast<std::int32_t>(picks.entries.size()) < count;
    });
}

template <typename Cell>
void commitStaging(const PickList& picks, Staging<Cell>& staging, Population& population) {
    for (std::int32_t row = 0; row < population.rows; ++row) {
        if (picks.contains(row)) continue;
        copyCells(population.codeRow(row), staging.row(row));
    }
    copyCells(std::span(staging.cells), std::span(population.codes));
}
template void commitStaging(const PickList&, StagingBuffer&, Population&);
template void commitStaging(const PickList&, WideStagingBuffer&, Population&);

template <typename Cell>
void WholeBufferStaging::clear(Staging<Cell>& staging) {
    std::fill(staging.cells.begin(), staging.cells.end(), Cell{0});
}


namespace {

// Mutation when genes have constants: the points are numbered over the heads, tails and Dc of
// every row, skipping the constants.
void mutateWithConstants(const Settings& settings, Population& population, OperatorBuffers& buffers,
                         RandomGenerator& generator) {
    std::vector<std::int32_t>& points = buffers.mutationPoints;
    points.resize(static_cast<std::size_t>(settings.mutationPoints));
    const std::int32_t positions = population.rows * settings.mutableLength;
    randomRunInRange(generator, 1, positions, points);
    if (buffers.pointCells.size() != static_cast<std::size_t>(positions)) {
        buffers.pointCells.resize(static_cast<std::size_t>(positions));
        buffers.pointKinds.resize(static_cast<std::size_t>(positions));
        const std::int32_t perGene = settings.expressionLength + settings.dcLength;
        for (std::int32_t point = 0; point < positions; ++point) {
            const std::int32_t row = point / settings.mutableLength;
            const std::int32_t gene = point % settings.mutableLength / perGene;
            const std::int32_t offset = point % perGene;
            buffers.pointCells[static_cast<std::size_t>(point)] =
                row * population.length + gene * settings.geneLength + offset;
            buffers.pointKinds[static_cast<std::size_t>(point)] = geneCellKind(settings, offset);
        }
    }
    std::vector<std::int32_t>& headPoints = buffers.headPoints;
    std::vector<std::int32_t>& dcPoints = buffers.dcPoints;
    headPoints.clear();
    dcPoints.clear();
    for (const std::int32_t point : points) {
        const auto at = static_cast<std::size_t>(point - 1);
        if (buffers.pointKinds[at] == CellKind::head) headPoints.push_back(buffers.pointCells[at]);
        if (buffers.pointKinds[at] == CellKind::dc) dcPoints.push_back(buffers.pointCells[at]);
    }
    std::size_t next = 0;
    if (!headPoints.empty()) {
        drawWhile(generator, 1, settings.symbols.size(), [&](std::int32_t replacement) {
            SymbolCode& code = population.codes[static_cast<std::size_t>(headPoints[next])];
            const bool differs = replacement != code;
            code = differs ? replacement : code;
            next += differs ? 1 : 0;
            return next != headPoints.size();
        });
    }
    for (const std::int32_t cell : dcPoints) {
        population.codes[static_cast<std::size_t>(cell)] = randomInRange(generator, 0, settings.constants - 1);
    }
}

}  // namespace

void mutatePopulation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator) {
    if (settings.mutationPoints == 0) return;
    if (settings.constants > 0) {
        mutateWithConstants(settings, population, buffers, generator);
        return;
    }
    std::vector<std::int32_t>& points = buffers.mutationPoints;
    points.resize(static_cast<std::size_t>(settings.mutationPoints));
    const std::int32_t positions = population.rows * population.length;
    randomRunInRange(generator, 1, positions, points);
    // Point x is cell x - 1 of the code array read row after row.
    std::vector<std::uint8_t>& headCells = buffers.headCells;
    if (headCells.size() != static_cast<std::size_t>(positions)) {
        headCells.resize(static_cast<std::size_t>(positions));
        for (std::int32_t cell = 0; cell < positions; ++cell) {
            headCells[static_cast<std::size_t>(cell)] = cell % population.length % settings.geneLength < settings.head ? 1 : 0;
        }
    }
    // The points in heads, in order (tails keep their terminal), gathered without a branch.
    std::vector<std::int32_t>& headPoints = buffers.headPoints;
    headPoints.resize(points.size());
    std::size_t count = 0;
    for (const std::int32_t point : points) {
        headPoints[count] = point;
        count += headCells[static_cast<std::size_t>(point - 1)];
    }
    if (count == 0) return;
    // Each point in a head draws symbols until one differs from the one there; all those draws
    // have the same bounds, so they are one stream, handed out point after point. A point drawn
    // twice sees the symbol that its first draw left.
    std::size_t next = 0;
    drawWhile(generator, 1, settings.symbols.size(), [&](std::int32_t replacement) {
        SymbolCode& code = population.codes[static_cast<std::size_t>(headPoints[next] - 1)];
        const bool differs = replacement != code;
        code = differs ? replacement : code;
        next += differs ? 1 : 0;
        return next != count;
    });
}

namespace {

// Writes into `target` the row `source` with `length` symbols taken from `donor` at `from` put
// at `at`, inside the head that starts at h. The old head from `at` on moves `length` places
// towards the tail, and whatever passes the head's end is dropped. Tails never change. The new
// head is built in `head` first, so `target` may be `source` itself; `donor` is `source` itself
// or a transposon set aside.
template <bool SetAside, typename Cell>
void writeHeadInsertion(const Settings& settings, std::span<const SymbolCode> source, std::int32_t h, std::int32_t at,
                        std::span<const SymbolCode> donor, std::int32_t from, std::int32_t length,
                        std::span<Cell> target, std::vector<SymbolCode>& head) {
    head.resize(static_cast<std::size_t>(settings.head));
    // Each head position reads the old head before `at`, the transposon, or the old head `length`
    // places back: chosen by arithmetic over the whole head, so that no branch depends on the
    // drawn positions. A transposon set aside is read from `donor`, otherwise from `source`.
    for (std::int32_t position = h; position < h + settings.head; ++position) {
        const std::int32_t shifted = position < at + length ? from + (position - at) : position - length;
        const std::int32_t read = position < at ? position : shifted;
        if constexpr (SetAside) {
            const bool transposed = position >= at && position < at + length;
            head[static_cast<std::size_t>(position - h)] = (transposed ? donor : source)[static_cast<std::size_t>(read)];
        } else {
            head[static_cast<std::size_t>(position - h)] = source[static_cast<std::size_t>(read)];
        }
    }
    copyRowAside(source, target);
    copyCells(std::span<const SymbolCode>(head), target.subspan(static_cast<std::size_t>(h), head.size()));
}

// The frame of the staged operators: `count` distinct individuals (drawn first), each new row
// (or pair of rows) built by `build` in the staging array, then the copy-back.
template <typename StagingPolicy, typename Cell, typename Build>
void stageEach(std::int32_t count, Population& population, Staging<Cell>& staging, PickList& picks,
               RandomGenerator& generator, Build build) {
    if (count == 0) return;
    StagingPolicy::clear(staging);
    pickDistinct(count, population.rows, generator, picks);
    build(picks);
    StagingPolicy::commit(picks, staging, population);
}

template <typename StagingPolicy, typename Build>
void transposeEach(std::int32_t count, Population& population, WideStagingBuffer& staging, PickList& picks,
                   RandomGenerator& generator, Build build) {
    if constexpr (std::is_same_v<StagingPolicy, PickedRowStaging>) {
        // A picked row is read only for its own new row, so each is rewritten in place.
        if (count == 0) return;
        pickDistinct(count, population.rows, generator, picks);
        for (std::int32_t individual : picks.entries) {
            const std::span<SymbolCode> row = population.codeRow(individual);
            build(row, row);
        }
    } else {
        stageEach<StagingPolicy>(count, population, staging, picks, generator, [&](const PickList& list) {
            for (std::int32_t individual : list.entries) build(population.codeRow(individual), staging.row(individual));
        });
    }
}

// Both offspring of every pair: the two rows exchange the positions from `range(point).first`
// up to (not including) `range(point).second`, where `point` is drawn from lo to hi per pair.
template <typename StagingPolicy, typename Range>
void recombinePairs(std::int32_t pairs, Population& population, StagingBuffer& staging, PickList& picks,
                    RandomGenerator& generator, std::int32_t lo, std::int32_t hi, Range range) {
    if constexpr (std::is_same_v<StagingPolicy, PickedRowStaging>) {
        // The two rows of a pair are read only by that pair, so the exchange can be made in place.
        if (pairs == 0) return;
        pickDistinct(2 * pairs, population.rows, generator, picks);
        for (std::int32_t pair = 0; pair < pairs; ++pair) {
            const auto a = population.codeRow(picks.entries[static_cast<std::size_t>(2 * pair)]);
            const auto b = population.codeRow(picks.entries[static_cast<std::size_t>(2 * pair + 1)]);
            const auto [from, to] = range(randomInRange(generator, lo, hi));
            exchangeCells(a.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                          b.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        }
    } else {
        stageEach<StagingPolicy>(2 * pairs, population, staging, picks, generator, [&](const PickList& list) {
            for (std::int32_t pair = 0; pair < pairs; ++pair) {
                const std::int32_t first = list.entries[static_cast<std::size_t>(2 * pair)];
                const std::int32_t second = list.entries[static_cast<std::size_t>(2 * pair + 1)];
                const auto [from, to] = range(randomInRange(generator, lo, hi));
                const auto a = population.codeRow(first);
                const auto b = population.codeRow(second);
                const auto newA = staging.row(first);
                const auto newB = staging.row(second);
                for (std::size_t j = 0; j < a.size(); ++j) {
                    newA[j] = static_cast<std::uint16_t>(a[j]);
                    newB[j] = static_cast<std::uint16_t>(b[j]);
                }
                for (auto j = static_cast<std::size_t>(from); j < static_cast<std::size_t>(to); ++j) {
                    newA[j] = static_cast<std::uint16_t>(b[j]);
                    newB[j] = static_cast<std::uint16_t>(a[j]);
                }
            }
        });
    }
}

[[gnu::always_inline]] inline std::int32_t drawLength(const std::vector<std::int32_t>& lengths, RandomGenerator& generator) {
    return lengths[static_cast<std::size_t>(randomInRange(generator, 1, static_cast<std::int32_t>(lengths.size())) - 1)];
}

}  // namespace

template <typename StagingPolicy>
void rootTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    transposeEach<StagingPolicy>(
        settings.rootTranspositions, population, buffers.rootTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
            const std::int32_t last = h + settings.head - 2;
            std::int32_t found = -1;
            for (std::int32_t position = randomInRange(generator, h + 1, last); position <= last; ++position) {
                if (settings.symbols.isFunction(row[static_cast<std::size_t>(position)])) {
                    found = position;
                    break;
                }
            }
            if (found < 0) {
                copyRowAside(row, target);
                return;
            }
            writeHeadInsertion<false>(settings, row, h, h, row, found,
                                      drawLength(settings.rootTransposonLengths, generator), target, buffers.rowPart);
        });
}

template <typename StagingPolicy>
void insertionTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                            RandomGenerator& generator) {
    if (settings.constants == 0) {
        transposeEach<StagingPolicy>(
            settings.insertionTranspositions, population, buffers.insertionTransposition, buffers.picks, generator,
            [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
                const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
                const std::int32_t from = randomInRange(generator, 0, population.length - 1 - settings.longestInsertion);
                const std::int32_t at = randomInRange(generator, h + 1, h + 1);
                writeHeadInsertion<false>(settings, row, h, at, row, from,
                                          drawLength(settings.insertionTransposonLengths, generator), target,
                                          buffers.rowPart);
            });
        return;
    }
    // With constants the transposon is read from the heads and tails of the row as if nothing
    // else stood between them, and set aside.
    transposeEach<StagingPolicy>(
        settings.insertionTranspositions, population, buffers.insertionTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
            const std::int32_t expression = settings.expressionLength;
            const std::int32_t from =
                randomInRange(generator, 0, settings.genes * expression - 1 - settings.longestInsertion);
            const std::int32_t at = randomInRange(generator, h + 1, h + 1);
            const std::int32_t length = drawLength(settings.insertionTransposonLengths, generator);
            std::vector<SymbolCode>& transposon = buffers.transposon;
            transposon.resize(static_cast<std::size_t>(length));
            for (std::int32_t k = 0; k < length; ++k) {
                const std::int32_t position = from + k;
                transposon[static_cast<std::size_t>(k)] =
                    row[static_cast<std::size_t>(position / expression * settings.geneLength + position % expression)];
            }
            writeHeadInsertion<true>(settings, row, h, at, std::span<const SymbolCode>(transposon), 0, length, target,
                                     buffers.rowPart);
        });
}

template <typename StagingPolicy>
void inversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator) {
    // The staging rows of root transposition are free again once it has run.
    transposeEach<StagingPolicy>(
        settings.inversions, population, buffers.rootTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
            const std::int32_t start = randomInRange(generator, 0, settings.head - 2);
            const std::int32_t end = randomInRange(generator, start + 1, settings.head - 1);
            copyRowAside(row, target);
            std::reverse(target.begin() + h + start, target.begin() + h + end + 1);
        });
}

template <typename StagingPolicy>
void dcInversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator) {
    transposeEach<StagingPolicy>(
        settings.dcInversions, population, buffers.rootTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t dc =
                settings.geneLength * randomInRange(generator, 0, settings.genes - 1) + settings.expressionLength;
            const std::int32_t start = randomInRange(generator, 0, settings.dcLength - 2);
            const std::int32_t end = randomInRange(generator, start + 1, settings.dcLength - 1);
            copyRowAside(row, target);
            std::reverse(target.begin() + dc + start, target.begin() + dc + end + 1);
        });
}

template <typename StagingPolicy>
void dcTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                     RandomGenerator& generator) {
    transposeEach<StagingPolicy>(
        settings.dcTranspositions, population, buffers.rootTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t t = settings.dcLength;
            const std::int32_t dc =
                settings.geneLength * randomInRange(generator, 0, settings.genes - 1) + settings.expressionLength;
            const std::int32_t start = randomInRange(generator, 0, t - 1);
            const std::int32_t length = randomInRange(generator, 1, t - start);
            const std::int32_t at = randomInRange(generator, 0, t - 1);
            // The new Dc is built aside: the old one before `at`, the stretch, then the old one
            // from `at` on, cut at its end.
            std::vector<SymbolCode>& cells = buffers.transposon;
            cells.assign(row.begin() + dc, row.begin() + dc + at);
            cells.insert(cells.end(), row.begin() + dc + start, row.begin() + dc + start + length);
            cells.insert(cells.end(), row.begin() + dc + at, row.begin() + dc + t);
            copyRowAside(row, target);
            std::copy(cells.begin(), cells.begin() + t, target.begin() + dc);
        });
}

template <typename StagingPolicy>
void constantMutation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator) {
    transposeEach<StagingPolicy>(
        settings.constantMutations, population, buffers.rootTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            const std::int32_t first = settings.geneLength * randomInRange(generator, 0, settings.genes - 1) +
                                       settings.expressionLength + settings.dcLength;
            const std::int32_t constant = randomInRange(generator, 0, settings.constants - 1);
            const SymbolCode k = randomInRange(generator, 0, settings.constantBound);
            copyRowAside(row, target);
            target[static_cast<std::size_t>(first + constant)] = k;
        });
}

template <typename StagingPolicy>
void geneTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    const std::int32_t g = settings.geneLength;
    transposeEach<StagingPolicy>(
        settings.geneTranspositions, population, buffers.geneTransposition, buffers.picks, generator,
        [&](std::span<const SymbolCode> row, std::span<std::int32_t> target) {
            // The gene moves to the front and the genes before it move back by one; `target` may
            // be `row` itself, so the gene is set aside first.
            const auto moved = static_cast<std::size_t>(g * randomInRange(generator, 1, settings.genes - 1));
            const auto gene = static_cast<std::size_t>(g);
            std::vector<SymbolCode>& aside = buffers.rowPart;
            aside.assign(row.begin() + moved, row.begin() + moved + gene);
            std::copy_backward(row.begin(), row.begin() + moved, target.begin() + moved + gene);
            std::copy(aside.begin(), aside.end(), target.begin());
            copyRowAside(row.subspan(moved + gene), target.subspan(moved + gene));
        });
}

template <typename StagingPolicy>
void onePointRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                           RandomGenerator& generator) {
    recombinePairs<StagingPolicy>(settings.onePointPairs, population, buffers.onePointRecombination, buffers.picks,
                                  generator, 1, population.length - 1, [&](std::int32_t point) {
                                      return std::pair{point, population.length};
                                  });
}

template <typename StagingPolicy>
void geneRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    const std::int32_t g = settings.geneLength;
    recombinePairs<StagingPolicy>(settings.geneRecombinationPairs, population, buffers.geneRecombination,
                                  buffers.picks, generator, 0, settings.genes - 1,
                                  [g](std::int32_t gene) { return std::pair{g * gene, g * gene + g}; });
}

template <typename StagingPolicy>
void applyOperators(const Settings& settings, Population& population, OperatorBuffers& buffers,
                    RandomGenerator& generator) {
    rootTransposition<StagingPolicy>(settings, population, buffers, generator);
    insertionTransposition<StagingPolicy>(settings, population, buffers, generator);
    mutatePopulation(settings, population, buffers, generator);
    inversion<StagingPolicy>(settings, population, buffers, generator);
    dcInversion<StagingPolicy>(settings, population, buffers, generator);
    dcTransposition<StagingPolicy>(settings, population, buffers, generator);
    constantMutation<StagingPolicy>(settings, population, buffers, generator);
    geneTransposition<StagingPolicy>(settings, population, buffers, generator);
    onePointRecombination<StagingPolicy>(settings, population, buffers, generator);
    geneRecombination<StagingPolicy>(settings, population, buffers, generator);
}

#define GEP_OPERATORS_FOR(Policy)                                                                                   \
    template void rootTransposition<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);      \
    template void insertionTransposition<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&); \
    template void inversion<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);              \
    template void dcInversion<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);            \
    template void dcTransposition<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);        \
    template void constantMutation<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);       \
    template void geneTransposition<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);      \
    template void onePointRecombination<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);  \
    template void geneRecombination<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);      \
    template void applyOperators<Policy>(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);
GEP_OPERATORS_FOR(WholeBufferStaging)
GEP_OPERATORS_FOR(PickedRowStaging)
#undef GEP_OPERATORS_FOR

}  // namespace gep
