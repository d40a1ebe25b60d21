#include "evolution/operators.hpp"

#include <algorithm>
#include <cstring>

namespace gep {

namespace {

// Where an insertion transposon goes: always right after the root of the gene starting at h,
// yet drawn with equal bounds, which takes one raw number, as the method's draw order has it.
std::int32_t insertionPoint(RandomGenerator& generator, std::int32_t h) { return randomInRange(generator, h + 1, h + 1); }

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

// Each of `cells` (cells of the code array, in point order) draws codes from lo to hi until one
// differs from the one there; all those draws have the same bounds, so they are one stream,
// handed out cell after cell. A cell drawn twice sees the code that its first draw left.
void redrawUntilDifferent(RandomGenerator& generator, std::int32_t lo, std::int32_t hi,
                          std::span<const std::int32_t> cells, std::vector<SymbolCode>& codes) {
    if (cells.empty()) return;
    std::size_t next = 0;
    drawWhile(generator, lo, hi, [&](std::int32_t replacement) {
        SymbolCode& code = codes[static_cast<std::size_t>(cells[next])];
        const bool differs = replacement != code;
        code = differs ? replacement : code;
        next += differs ? 1 : 0;
        return next != cells.size();
    });
}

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
        const std::int32_t perGene = settings.constantsStart();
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
    std::vector<std::int32_t>& tailPoints = buffers.tailPoints;
    std::vector<std::int32_t>& dcPoints = buffers.dcPoints;
    headPoints.clear();
    tailPoints.clear();
    dcPoints.clear();
    for (const std::int32_t point : points) {
        const auto at = static_cast<std::size_t>(point - 1);
        const CellKind kind = buffers.pointKinds[at];
        (kind == CellKind::head ? headPoints : kind == CellKind::tail ? tailPoints : dcPoints)
            .push_back(buffers.pointCells[at]);
    }
    // Head points draw symbols, then tail points terminals (the variables and ?), then Dc points
    // an index, once.
    const CodeRange head = cellCodes(settings, CellKind::head);
    const CodeRange tail = cellCodes(settings, CellKind::tail);
    const CodeRange dc = cellCodes(settings, CellKind::dc);
    redrawUntilDifferent(generator, head.lowest, head.highest, headPoints, population.codes);
    redrawUntilDifferent(generator, tail.lowest, tail.highest, tailPoints, population.codes);
    for (const std::int32_t cell : dcPoints) {
        population.codes[static_cast<std::size_t>(cell)] = randomInRange(generator, dc.lowest, dc.highest);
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
    // The cells of the points in heads, in order (tails keep their terminal), gathered without a
    // branch; each draws symbols until one differs.
    std::vector<std::int32_t>& headPoints = buffers.headPoints;
    headPoints.resize(points.size());
    std::size_t count = 0;
    for (const std::int32_t point : points) {
        headPoints[count] = point - 1;
        count += headCells[static_cast<std::size_t>(point - 1)];
    }
    const CodeRange head = cellCodes(settings, CellKind::head);
    redrawUntilDifferent(generator, head.lowest, head.highest, std::span(headPoints.data(), count), population.codes);
    if (!settings.mutateTails) return;
    // Then the points in tails, in order, each drawing terminals until one differs.
    std::vector<std::int32_t>& tailPoints = buffers.tailPoints;
    tailPoints.clear();
    for (const std::int32_t point : points) {
        if (headCells[static_cast<std::size_t>(point - 1)] == 0) tailPoints.push_back(point - 1);
    }
    const CodeRange tail = cellCodes(settings, CellKind::tail);
    redrawUntilDifferent(generator, tail.lowest, tail.highest, tailPoints, population.codes);
}

namespace {

// Rewrites `row` with `length` symbols taken from `donor` at `from` put at `at`, inside the head
// that starts at h. The old head from `at` on moves `length` places towards the tail, and
// whatever passes the head's end is dropped. Tails never change. The new head is built in `head`
// first, since it reads the row it replaces; `donor` is the row itself or a transposon set aside.
template <bool SetAside>
void writeHeadInsertion(const Settings& settings, std::span<SymbolCode> row, std::int32_t h, std::int32_t at,
                        std::span<const SymbolCode> donor, std::int32_t from, std::int32_t length,
                        std::vector<SymbolCode>& head) {
    head.resize(static_cast<std::size_t>(settings.head));
    // Each head position reads the old head before `at`, the transposon, or the old head `length`
    // places back: chosen by arithmetic over the whole head, so that no branch depends on the
    // drawn positions. A transposon set aside is read from `donor`, otherwise from the row.
    for (std::int32_t position = h; position < h + settings.head; ++position) {
        const std::int32_t shifted = position < at + length ? from + (position - at) : position - length;
        const std::int32_t read = position < at ? position : shifted;
        if constexpr (SetAside) {
            const bool transposed = position >= at && position < at + length;
            head[static_cast<std::size_t>(position - h)] = transposed ? donor[static_cast<std::size_t>(read)]
                                                                      : row[static_cast<std::size_t>(read)];
        } else {
            head[static_cast<std::size_t>(position - h)] = row[static_cast<std::size_t>(read)];
        }
    }
    std::copy(head.begin(), head.end(), row.begin() + h);
}

// The frame of the transpositions and the operators on constants: `count` distinct individuals
// (drawn first), each row rewritten in place by `build` in pick order; a row is read only for its
// own new row.
template <typename Build>
void transposeEach(std::int32_t count, Population& population, PickList& picks, RandomGenerator& generator,
                   Build build) {
    if (count == 0) return;
    pickDistinct(count, population.rows, generator, picks);
    for (std::int32_t individual : picks.entries) {
        const std::span<SymbolCode> row = population.codeRow(individual);
        build(row);
    }
}

// Both offspring of every pair: the two rows exchange, in place, the positions from
// `range(point).first` up to (not including) `range(point).second`, where `point` is drawn from
// lo to hi per pair; the two rows of a pair are read only by that pair.
template <typename Range>
void recombinePairs(std::int32_t pairs, Population& population, PickList& picks, RandomGenerator& generator,
                    std::int32_t lo, std::int32_t hi, Range range) {
    if (pairs == 0) return;
    pickDistinct(2 * pairs, population.rows, generator, picks);
    for (std::int32_t pair = 0; pair < pairs; ++pair) {
        const auto a = population.codeRow(picks.entries[static_cast<std::size_t>(2 * pair)]);
        const auto b = population.codeRow(picks.entries[static_cast<std::size_t>(2 * pair + 1)]);
        const auto [from, to] = range(randomInRange(generator, lo, hi));
        exchangeCells(a.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                      b.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
}

[[gnu::always_inline]] inline std::int32_t drawLength(const std::vector<std::int32_t>& lengths, RandomGenerator& generator) {
    return lengths[static_cast<std::size_t>(randomInRange(generator, 1, static_cast<std::int32_t>(lengths.size())) - 1)];
}

}  // namespace

void rootTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    transposeEach(
        settings.rootTranspositions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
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
                return;
            }
            writeHeadInsertion<false>(settings, row, h, h, row, found,
                                      drawLength(settings.rootTransposonLengths, generator), buffers.rowPart);
        });
}

void insertionTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                            RandomGenerator& generator) {
    if (settings.constants == 0) {
        transposeEach(
            settings.insertionTranspositions, population, buffers.picks, generator,
            [&](std::span<SymbolCode> row) {
                const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
                const std::int32_t from = randomInRange(generator, 0, population.length - 1 - settings.longestInsertion);
                const std::int32_t at = insertionPoint(generator, h);
                writeHeadInsertion<false>(settings, row, h, at, row, from,
                                          drawLength(settings.insertionTransposonLengths, generator), buffers.rowPart);
            });
        return;
    }
    // With constants the transposon is read from the heads and tails of the row as if nothing
    // else stood between them, and set aside.
    transposeEach(
        settings.insertionTranspositions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
            const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
            const std::int32_t expression = settings.expressionLength;
            const std::int32_t from =
                randomInRange(generator, 0, settings.genes * expression - 1 - settings.longestInsertion);
            const std::int32_t at = insertionPoint(generator, h);
            const std::int32_t length = drawLength(settings.insertionTransposonLengths, generator);
            std::vector<SymbolCode>& transposon = buffers.transposon;
            transposon.resize(static_cast<std::size_t>(length));
            for (std::int32_t k = 0; k < length; ++k) {
                const std::int32_t position = from + k;
                transposon[static_cast<std::size_t>(k)] =
                    row[static_cast<std::size_t>(position / expression * settings.geneLength + position % expression)];
            }
            writeHeadInsertion<true>(settings, row, h, at, std::span<const SymbolCode>(transposon), 0, length,
                                     buffers.rowPart);
        });
}

void inversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator) {
    transposeEach(
        settings.inversions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
            const std::int32_t h = settings.geneLength * randomInRange(generator, 0, settings.genes - 1);
            const std::int32_t start = randomInRange(generator, 0, settings.head - 2);
            const std::int32_t end = randomInRange(generator, start + 1, settings.head - 1);
            std::reverse(row.begin() + h + start, row.begin() + h + end + 1);
        });
}

void dcInversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator) {
    transposeEach(
        settings.dcInversions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
            const std::int32_t dc =
                settings.geneLength * randomInRange(generator, 0, settings.genes - 1) + settings.expressionLength;
            const std::int32_t start = randomInRange(generator, 0, settings.dcLength - 2);
            const std::int32_t end = randomInRange(generator, start + 1, settings.dcLength - 1);
            std::reverse(row.begin() + dc + start, row.begin() + dc + end + 1);
        });
}

void dcTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                     RandomGenerator& generator) {
    transposeEach(
        settings.dcTranspositions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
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
            std::copy(cells.begin(), cells.begin() + t, row.begin() + dc);
        });
}

void constantMutation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator) {
    transposeEach(
        settings.constantMutations, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
            const std::int32_t first =
                settings.geneLength * randomInRange(generator, 0, settings.genes - 1) + settings.constantsStart();
            const std::int32_t constant = randomInRange(generator, 0, settings.constants - 1);
            const CodeRange grid = cellCodes(settings, CellKind::constant);
            const SymbolCode k = randomInRange(generator, grid.lowest, grid.highest);
            row[static_cast<std::size_t>(first + constant)] = k;
        });
}

void geneTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    const std::int32_t g = settings.geneLength;
    transposeEach(
        settings.geneTranspositions, population, buffers.picks, generator,
        [&](std::span<SymbolCode> row) {
            // The gene moves to the front and the genes before it move back by one; the gene is
            // set aside first.
            const auto moved = static_cast<std::size_t>(g * randomInRange(generator, 1, settings.genes - 1));
            const auto gene = static_cast<std::size_t>(g);
            std::vector<SymbolCode>& aside = buffers.rowPart;
            aside.assign(row.begin() + moved, row.begin() + moved + gene);
            std::copy_backward(row.begin(), row.begin() + moved, row.begin() + moved + gene);
            std::copy(aside.begin(), aside.end(), row.begin());
        });
}

void onePointRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                           RandomGenerator& generator) {
    recombinePairs(settings.onePointPairs, population, buffers.picks,
                                  generator, 1, population.length - 1, [&](std::int32_t point) {
                                      return std::pair{point, population.length};
                                  });
}

void geneRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator) {
    const std::int32_t g = settings.geneLength;
    recombinePairs(settings.geneRecombinationPairs, population, buffers.picks, generator, 0, settings.genes - 1,
                                  [g](std::int32_t gene) { return std::pair{g * gene, g * gene + g}; });
}

void applyOperators(const Settings& settings, Population& population, OperatorBuffers& buffers,
                    RandomGenerator& generator) {
    rootTransposition(settings, population, buffers, generator);
    insertionTransposition(settings, population, buffers, generator);
    mutatePopulation(settings, population, buffers, generator);
    inversion(settings, population, buffers, generator);
    dcInversion(settings, population, buffers, generator);
    dcTransposition(settings, population, buffers, generator);
    constantMutation(settings, population, buffers, generator);
    geneTransposition(settings, population, buffers, generator);
    onePointRecombination(settings, population, buffers, generator);
    geneRecombination(settings, population, buffers, generator);
}


}  // namespace gep
