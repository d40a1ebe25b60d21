#include "expression/gene_table.hpp"

#include "core/cpu.hpp"

#include <algorithm>
#include <cassert>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if GEP_SSE2_KERNELS
#include <emmintrin.h>
#endif

namespace gep {

namespace {

// The largest direct table: genes, and genes times cases.
constexpr std::int64_t mostTableGenes = std::int64_t{1} << 16;
constexpr std::int64_t mostTableValues = std::int64_t{1} << 20;
// Remembered genes are forgotten all at once beyond this many; they are computed again when met.
constexpr std::size_t mostRememberedGenes = std::size_t{1} << 18;
// What a remembered gene takes beside its values: its key's node and its entries in the lists.
constexpr std::size_t rememberedOverhead = 96;

std::int64_t possibleGenes(const Settings& settings) {
    // Constants make the genes too many for a table.
    if (settings.constants > 0) return mostTableGenes + 1;
    std::int64_t count = 1;
    for (std::int32_t k = 0; k < settings.head; ++k) {
        count *= settings.symbols.size();
        if (count > mostTableGenes) return mostTableGenes + 1;
    }
    for (std::int32_t k = 0; k < settings.tail; ++k) {
        count *= settings.symbols.terminals;
        if (count > mostTableGenes) return mostTableGenes + 1;
    }
    return count;
}

// Evaluates the gene `codes` (geneLength codes, in the form of a chromosome) on every case, in
// blocks of cases so that the scratch values stay small however many cases there are (each case
// is computed on its own, so the blocks give the same values as all cases at once). Returns
// whether it is valid on all of them; `out` receives its values.
bool evaluateLoneGene(const Settings& settings, GeneValueCache& cache, const SymbolCode* codes, double* out) {
    readGeneNodes(settings, codes, cache.table, cache.nodes);
    const auto cases = static_cast<std::size_t>(settings.caseCount);
    const auto variables = static_cast<std::size_t>(settings.variables);
    cache.variables.resize(variables);
    for (std::size_t start = 0; start < cases; start += nodeBlockCases) {
        const std::size_t count = std::min(nodeBlockCases, cases - start);
        for (std::size_t v = 0; v < variables; ++v) cache.variables[v] = cache.columns.data() + v * cases + start;
        if (!evaluateGeneNodes(settings, cache.nodes, cache.variables.data(), count, cache.evaluator, out + start)) {
            return false;
        }
    }
    return true;
}

// Where a gene's values are, and whether it is valid.
struct GeneEntry {
    const double* values;
    bool valid;
};

// The table index of a gene, or -1 when it is not of the form of a chromosome: its head codes
// read as digits of base K, then its tail codes as digits of base T.
std::int32_t tableIndex(const Settings& settings, const SymbolCode* gene) {
    const std::int32_t head = settings.head;
    const std::int32_t length = settings.expressionLength;
    const std::int32_t functions = settings.symbols.functions;
    const std::int32_t terminals = settings.symbols.terminals;
    const std::int32_t symbols = functions + terminals;
    std::int32_t index = 0;
    std::uint32_t outside = 0;  // non-zero once a code is outside its range
    for (std::int32_t position = 0; position < head; ++position) {
        const SymbolCode code = gene[position];
        outside |= static_cast<std::uint32_t>(code - 1) >= static_cast<std::uint32_t>(symbols) ? 1u : 0u;
        index = index * symbols + (code - 1);
    }
    if (terminals == 1) {
        // The tail holds the one terminal everywhere: no digits, only the check.
        for (std::int32_t position = head; position < length; ++position) {
            outside |= static_cast<std::uint32_t>(gene[position] ^ (functions + 1));
        }
        return outside == 0 ? index : -1;
    }
    for (std::int32_t position = head; position < length; ++position) {
        const SymbolCode code = gene[position] - functions - 1;
        outside |= static_cast<std::uint32_t>(code) >= static_cast<std::uint32_t>(terminals) ? 1u : 0u;
        index = index * terminals + code;
    }
    return outside == 0 ? index : -1;
}

// Whether every cell of a gene lies within the bounds of its place (a symbol in the head, a
// terminal in the tail, an index in Dc, a k among the constants): one unsigned comparison a cell,
// with no branch.
bool validGene(const GeneValueCache& cache, const SymbolCode* gene) {
    std::uint32_t outside = 0;
    for (std::size_t position = 0; position < cache.cellLowest.size(); ++position) {
        outside |= static_cast<std::uint32_t>(gene[position] - cache.cellLowest[position]) > cache.cellSpan[position] ? 1u : 0u;
    }
    return outside == 0;
}

}  // namespace

void forgetGenes(GeneValueCache& cache) {
    cache.remembered.clear();
    cache.rememberedValid.clear();
    cache.rememberedBytes = 0;
}

namespace {

// The entry of a gene in the direct table, computed when it is first met.
GeneEntry tableEntry(const Settings& settings, GeneValueCache& cache, const SymbolCode* gene, std::int32_t index) {
    const auto at = static_cast<std::size_t>(index);
    double* values = cache.values.data() + at * static_cast<std::size_t>(cache.cases);
    if (cache.known[at] == 0) [[unlikely]] cache.known[at] = evaluateLoneGene(settings, cache, gene, values) ? 1 : 2;
    return {values, cache.known[at] == 1};
}

// The entry of a remembered gene, computed when it is first met.
GeneEntry rememberedEntry(const Settings& settings, GeneValueCache& cache, const SymbolCode* gene) {
    const std::int32_t cases = cache.cases;
    // The expression reads a prefix of the gene: one symbol, then as many more as arities ask.
    cache.key.clear();
    std::int32_t needed = 1;
    for (std::int32_t position = 0; needed > 0 && position < settings.expressionLength; ++position) {
        const SymbolCode code = gene[position];
        cache.key.push_back(static_cast<char>(code));
        needed += cache.arityOfCode[static_cast<std::size_t>(code)] - 1;
    }
    // Then the constants it reads, in order, each by its k (two bytes), or fitted, by its value
    // (the bits of the double: a population's table is renumbered between generations).
    const auto constants = settings.constants == 0 ? 0 : std::count(cache.key.begin(), cache.key.end(),
                                                                      static_cast<char>(cache.constantCode));
    for (std::int32_t k = 0; k < constants && k < settings.dcLength; ++k) {
        if (settings.fitConstants) {
            const double value = geneConstant(settings, gene, cache.table, static_cast<std::int32_t>(k));
            char bytes[sizeof value];
            std::memcpy(bytes, &value, sizeof value);
            cache.key.append(bytes, sizeof value);
            continue;
        }
        const SymbolCode constant = geneConstantCode(settings, gene, static_cast<std::int32_t>(k));
        cache.key.push_back(static_cast<char>(constant & 0xFF));
        cache.key.push_back(static_cast<char>(constant >> 8));
    }
    auto found = cache.remembered.find(cache.key);
    if (found == cache.remembered.end()) {
        // Remembered genes are forgotten all at once when one more would take them beyond the
        // budget (or beyond the most genes); they are computed again when met, to the same values.
        const std::size_t entryBytes = static_cast<std::size_t>(cases) * sizeof(double) + cache.key.size() +
                                       rememberedOverhead;
        if (cache.remembered.size() >= mostRememberedGenes ||
            (!cache.remembered.empty() && cache.rememberedBytes + entryBytes > cache.budgetBytes)) {
            forgetGenes(cache);
        }
        cache.rememberedBytes += entryBytes;
        const auto entry = static_cast<std::int32_t>(cache.rememberedValid.size());
        // Room already used before the genes were last forgotten is written over as it is.
        const std::size_t block = static_cast<std::size_t>(entry) / cache.entriesPerBlock;
        if (block == cache.rememberedBlocks.size()) {
            cache.rememberedBlocks.push_back(
                std::make_unique_for_overwrite<double[]>(cache.entriesPerBlock * static_cast<std::size_t>(cases)));
        }
        const bool valid = evaluateLoneGene(settings, cache, gene, cache.rememberedValue(static_cast<std::size_t>(entry)));
        cache.rememberedValid.push_back(valid ? 1 : 0);
        found = cache.remembered.emplace(cache.key, entry).first;
    }
    return {cache.rememberedValue(static_cast<std::size_t>(found->second)),
            cache.rememberedValid[static_cast<std::size_t>(found->second)] == 1};
}

}  // namespace

GeneValueCache::GeneValueCache(const Settings& settings)
    : cases(settings.caseCount), budgetBytes(static_cast<std::size_t>(settings.geneCacheBytes)) {
    columns.resize(static_cast<std::size_t>(settings.variables) * static_cast<std::size_t>(settings.caseCount));
    for (std::int32_t variable = 0; variable < settings.variables; ++variable) {
        for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
            columns[static_cast<std::size_t>(variable) * static_cast<std::size_t>(settings.caseCount) +
                    static_cast<std::size_t>(fitnessCase)] = settings.input(fitnessCase, variable);
        }
    }
    constantCode = settings.constants > 0 ? symbolToCode(settings.symbols, constantTerminal) : -1;
    for (std::int32_t offset = 0; offset < settings.geneLength; ++offset) {
        const CellKind kind = geneCellKind(settings, offset);
        const CodeRange codes = cellCodes(settings, kind);
        cellLowest.push_back(codes.lowest);
        // Fitted constants: any code of the grid or of the population's table.
        const bool fitted = kind == CellKind::constant && settings.fitConstants;
        cellSpan.push_back(fitted ? static_cast<std::uint32_t>(std::numeric_limits<SymbolCode>::max())
                                  : static_cast<std::uint32_t>(codes.highest - codes.lowest));
    }
    arityOfCode.assign(static_cast<std::size_t>(settings.symbols.size() + 1), 0);
    for (SymbolCode code = 1; code <= settings.symbols.size(); ++code) {
        arityOfCode[static_cast<std::size_t>(code)] = settings.symbols.arityOf(codeToSymbol(settings.symbols, code));
    }
    const std::int64_t genes = possibleGenes(settings);
    direct = genes <= mostTableGenes && genes * settings.caseCount <= mostTableValues;
    if (direct) {
        known.assign(static_cast<std::size_t>(genes), 0);
        values.assign(static_cast<std::size_t>(genes * settings.caseCount), 0.0);
    } else {
        // Blocks of about 64 KiB (at least one entry), taken as remembered genes fill them: the
        // values never take more than the budget and one block.
        entriesPerBlock = std::max<std::size_t>(1, (std::size_t{1} << 13) / static_cast<std::size_t>(settings.caseCount));
    }
}

namespace {

// The fitness of every valid individual from its case sums, 0 for the others.
void scoreValid(const Settings& settings, const Evaluation& evaluation, std::int32_t rows, Scores& scores) {
    for (std::int32_t individual = 0; individual < rows; ++individual) {
        const auto at = static_cast<std::size_t>(individual);
        if (settings.scoreByError) {
            scoreByErrorOf(settings, evaluation, individual, scores);
            continue;
        }
        scores.fitness[at] = evaluation.status[at] == IndividualStatus::valid ? fitnessByWholeParts(settings, evaluation.sums(individual)) : 0;
    }
}

#if GEP_SSE2_KERNELS
// The row check and the gene indices of a fixed shape with one terminal, eight codes at a time:
// a row's codes are packed to 16 bits (with saturation, so a code outside 16 bits stays outside
// its bounds), checked against the bounds of their positions (1 to K in heads, the terminal in
// tails) by unsigned saturating differences, and the head digits are weighted by powers of K
// and added in pairs. Each group of eight positions holds the head digits of at most one gene
// (checked when compiled), so a gene's index is the sum over its groups. Returns false at the
// first row outside the form.
template <std::int32_t Genes, std::int32_t Head, std::int32_t Length, std::int32_t Symbols>
[[gnu::always_inline]] inline bool checkAndIndexFixedRows(const SymbolCode* codes, std::int32_t rows, std::int32_t* indices) {
    static_assert(Genes == 4, "four genes fill the four lanes of the indices");
    constexpr std::int32_t rowCodes = Genes * Length;
    constexpr std::int32_t groups = (rowCodes + 7) / 8;
    static_assert(rowCodes % 4 == 0 && rowCodes >= 8, "rows are whole quads of codes");
    // Per group: the lowest and highest code of each position, each head position's weight, and
    // the gene whose head digits it holds (-1: none). The last group is read from the last eight
    // codes, overlapping the one before.
    struct Layout {
        std::array<std::array<std::int16_t, 8>, groups> lowest{}, highest{}, weight{};
        std::array<std::int32_t, groups> start{}, gene{};
        std::int32_t weightTotal = 0;
    };
    static constexpr Layout layout = [] {
        Layout l;
        for (std::int32_t group = 0; group < groups; ++group) {
            l.start[static_cast<std::size_t>(group)] = group == groups - 1 ? rowCodes - 8 : 8 * group;
            l.gene[static_cast<std::size_t>(group)] = -1;
            for (std::int32_t lane = 0; lane < 8; ++lane) {
                const std::int32_t position = l.start[static_cast<std::size_t>(group)] + lane;
                const std::int32_t offset = position % Length;
                const bool inHead = offset < Head;
                const bool counted = inHead && (group < groups - 1 || position >= 8 * group);
                std::int16_t weight = 0;
                if (counted) {
                    weight = 1;
                    for (std::int32_t k = offset + 1; k < Head; ++k) weight = static_cast<std::int16_t>(weight * Symbols);
                    if (l.gene[static_cast<std::size_t>(group)] >= 0 && l.gene[static_cast<std::size_t>(group)] != position / Length) {
                        throw "a group holds the head digits of two genes";
                    }
                    l.gene[static_cast<std::size_t>(group)] = position / Length;
                    l.weightTotal += weight;
                }
                const auto at = static_cast<std::size_t>(lane);
                l.lowest[static_cast<std::size_t>(group)][at] = static_cast<std::int16_t>(inHead ? 1 : Symbols);
                l.highest[static_cast<std::size_t>(group)][at] = static_cast<std::int16_t>(Symbols);
                l.weight[static_cast<std::size_t>(group)][at] = weight;
            }
        }
        return l;
    }();
    const std::int32_t weightTotal = layout.weightTotal / Genes;  // the same for every gene
    const __m128i digitOffset = _mm_set1_epi32(weightTotal);
    for (std::int32_t individual = 0; individual < rows; ++individual) {
        const SymbolCode* row = codes + individual * rowCodes;
        __m128i outside = _mm_setzero_si128();
        __m128i sums[Genes];
        for (__m128i& sum : sums) sum = _mm_setzero_si128();
        for (std::int32_t group = 0; group < groups; ++group) {
            const auto g = static_cast<std::size_t>(group);
            const SymbolCode* from = row + layout.start[g];
            const __m128i packed = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4)));
            const __m128i lowest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.lowest[g].data()));
            const __m128i highest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.highest[g].data()));
            outside = _mm_or_si128(outside, _mm_or_si128(_mm_subs_epu16(lowest, packed), _mm_subs_epu16(packed, highest)));
            if (layout.gene[g] >= 0) {
                const __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.weight[g].data()));
                __m128i& sum = sums[layout.gene[g]];
                sum = _mm_add_epi32(sum, _mm_madd_epi16(packed, weight));
            }
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) != 0xFFFF) return false;
        // The four sums across, one gene per lane, less the weights of the codes' offset of 1.
        const __m128i low = _mm_add_epi32(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpackhi_epi32(sums[0], sums[1]));
        const __m128i high = _mm_add_epi32(_mm_unpacklo_epi32(sums[2], sums[3]), _mm_unpackhi_epi32(sums[2], sums[3]));
        const __m128i index = _mm_add_epi32(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + individual * Genes), _mm_sub_epi32(index, digitOffset));
    }
    return true;
}
#endif

// The scoring loop, with the shape of a gene and the number of cases as constants when they are
// given as template arguments (0 takes them from the settings), so that the common shapes get
// loops the compiler can unroll.
template <std::int32_t FixedGenes, std::int32_t FixedHead, std::int32_t FixedLength, std::int32_t FixedFunctions,
          std::int32_t FixedTerminals, std::int32_t FixedCases>
[[gnu::always_inline]] inline bool scoreFromCache(const Settings& settings, GeneValueCache& cache,
                                                  const Population& population, Evaluation& evaluation, Scores& scores) {
    const std::int32_t length = FixedLength ? FixedLength : settings.geneLength;
    const std::int32_t cases = FixedCases ? FixedCases : settings.caseCount;
    const std::int32_t genes = FixedGenes ? FixedGenes : settings.genes;
    const std::int32_t rows = population.rows;
    const SymbolCode* codes = population.codes.data();
    const std::int32_t rowLength = population.length;

    // Every gene is checked before anything is written.
    std::vector<std::int32_t>& indices = cache.indices;
    indices.resize(static_cast<std::size_t>(rows * genes));
    if constexpr (FixedGenes > 0) {
        static_assert(FixedTerminals == 1, "the fixed shape has one terminal");
        // A fixed shape with one terminal: each row is checked at once against the bounds of its
        // positions (1 to K in heads, the terminal in tails), then its heads are read as digits.
        [[maybe_unused]] constexpr std::int32_t rowCodes = FixedGenes * FixedLength;
        constexpr std::int32_t symbols = FixedFunctions + FixedTerminals;
        // Only a direct table is given a fixed shape, and its rows are its genes.
        assert(cache.direct && rowLength == rowCodes);
#if GEP_SSE2_KERNELS
        if (!checkAndIndexFixedRows<FixedGenes, FixedHead, FixedLength, symbols>(codes, rows, indices.data())) return false;
#else
        struct Bounds {
            std::array<std::uint32_t, rowCodes> lowest{}, span{};
        };
        static constexpr Bounds bounds = [] {
            Bounds b;
            for (std::int32_t position = 0; position < rowCodes; ++position) {
                const bool inHead = position % FixedLength < FixedHead;
                b.lowest[static_cast<std::size_t>(position)] = inHead ? 1u : FixedFunctions + 1u;
                b.span[static_cast<std::size_t>(position)] = inHead ? symbols - 1u : 0u;
            }
            return b;
        }();
        for (std::int32_t individual = 0; individual < rows; ++individual) {
            const SymbolCode* row = codes + individual * rowLength;
            std::uint32_t outside = 0;
            for (std::int32_t position = 0; position < rowCodes; ++position) {
                const auto at = static_cast<std::size_t>(position);
                outside |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(row[position]) - bounds.lowest[at] >
                                                      bounds.span[at]);
            }
            if (outside != 0) return false;
            for (std::int32_t gene = 0; gene < FixedGenes; ++gene) {
                std::int32_t index = 0;
                for (std::int32_t position = 0; position < FixedHead; ++position) {
                    index = index * symbols + (row[gene * FixedLength + position] - 1);
                }
                indices[static_cast<std::size_t>(individual * FixedGenes + gene)] = index;
            }
        }
#endif
    } else {
        for (std::int32_t individual = 0; individual < rows; ++individual) {
            for (std::int32_t gene = 0; gene < genes; ++gene) {
                const SymbolCode* start = codes + individual * rowLength + gene * length;
                const std::int32_t index = cache.direct ? tableIndex(settings, start) : (validGene(cache, start) ? 0 : -1);
                if (index < 0) return false;
                indices[static_cast<std::size_t>(individual * genes + gene)] = index;
            }
        }
    }

    if constexpr (FixedCases > 0) {
        static_assert(FixedGenes > 0 && FixedCases % 2 == 0, "a fixed number of cases comes with a fixed shape");
        // The genes' values first (a gene met for the first time is computed here), then the
        // sums two cases at a time, gene by gene from 0.0, and the fitness from them at once.
        // The table does not move while a population is scored.
        double* const table = cache.values.data();
        std::int8_t* const known = cache.known.data();
        const double* const targets = settings.trainingCases.targets.data();
        double* const allSums = evaluation.caseSums.data();
        IndividualStatus* const statuses = evaluation.status.data();
        std::int32_t* const fitnessOut = scores.fitness.data();
        const PairFitness start(settings);
        for (std::int32_t individual = 0; individual < rows; ++individual) {
            const SymbolCode* row = codes + individual * rowLength;
            const std::int32_t* geneIndices = indices.data() + individual * FixedGenes;
            // The statuses of the genes (1 valid, 2 an error, 0 not yet computed) have all bits
            // in common, 1, exactly when every gene is known and valid.
            std::array<double*, FixedGenes> values{};
            std::int32_t common = -1;
            for (std::int32_t gene = 0; gene < FixedGenes; ++gene) {
                const auto at = static_cast<std::size_t>(geneIndices[gene]);
                values[static_cast<std::size_t>(gene)] = table + at * FixedCases;
                common &= known[at];
            }
            if (common != 1) [[unlikely]] {
                common = -1;
                for (std::int32_t gene = 0; gene < FixedGenes; ++gene) {
                    common &= tableEntry(settings, cache, row + gene * FixedLength, geneIndices[gene]).valid ? 1 : 2;
                }
            }
            const bool valid = common == 1;
            double* sums = allSums + individual * FixedCases;
            PairFitness fitness = start;
            for (std::int32_t fitnessCase = 0; fitnessCase < FixedCases; fitnessCase += 2) {
                DoublePair sum{};
                for (const double* gene : values) sum += loadPair(gene + fitnessCase);
                storePair(sums + fitnessCase, sum);
                fitness.add(loadPair(targets + fitnessCase), sum);
            }
            if (!valid) std::fill(sums, sums + FixedCases, 0.0);
            fitnessOut[individual] = valid ? fitness.fitness(settings, sums) : 0;
            statuses[individual] = valid ? IndividualStatus::valid : IndividualStatus::error;
        }
    } else {
        for (std::int32_t individual = 0; individual < rows; ++individual) {
            const SymbolCode* row = codes + individual * rowLength;
            bool valid = true;
            double* sums = evaluation.sums(individual);
            for (std::int32_t gene = 0; gene < genes && valid; ++gene) {
                const SymbolCode* start = row + gene * length;
                const GeneEntry entry = cache.direct ? tableEntry(settings, cache, start,
                                                                  indices[static_cast<std::size_t>(individual * genes + gene)])
                                                     : rememberedEntry(settings, cache, start);
                valid = entry.valid && linkGene(settings, gene, entry.values, sums, cases);
            }
            LinearScaling scaling;
            if (!valid) {
                for (std::int32_t fitnessCase = 0; fitnessCase < cases; ++fitnessCase) sums[fitnessCase] = 0.0;
            } else {
                scaling = scaleCaseValues(settings, sums);
            }
            if (settings.linearScaling) evaluation.scaling[static_cast<std::size_t>(individual)] = scaling;
            evaluation.status[static_cast<std::size_t>(individual)] = valid ? IndividualStatus::valid : IndividualStatus::error;
        }
        scoreValid(settings, evaluation, rows, scores);
    }
    findBestOf(settings, scores);
    markSolution(settings, evaluation, scores);
    return true;
}

// The fixed experiment's shape, compiled for the baseline instructions and, on x86, for AVX2.
bool scoreFixedShape(const Settings& settings, GeneValueCache& cache, const Population& population,
                     Evaluation& evaluation, Scores& scores) {
    return scoreFromCache<fixedShape.genes, fixedShape.head, fixedShape.geneLength, fixedShape.functions,
                          fixedShape.terminals, fixedShape.cases>(settings, cache, population, evaluation, scores);
}

#if GEP_AVX2_KERNELS
[[gnu::target("avx2")]] bool scoreFixedShapeAvx2(const Settings& settings, GeneValueCache& cache,
                                                 const Population& population, Evaluation& evaluation, Scores& scores) {
    return scoreFromCache<fixedShape.genes, fixedShape.head, fixedShape.geneLength, fixedShape.functions,
                          fixedShape.terminals, fixedShape.cases>(settings, cache, population, evaluation, scores);
}
#endif

bool scoreGeneralShape(const Settings& settings, GeneValueCache& cache, const Population& population,
                       Evaluation& evaluation, Scores& scores) {
    return scoreFromCache<0, 0, 0, 0, 0, 0>(settings, cache, population, evaluation, scores);
}

}  // namespace

bool scorePopulationFromCache(const Settings& settings, GeneValueCache& cache, const Population& population,
                              Evaluation& evaluation, Scores& scores) {
    cache.table = population.refined;
    if (cache.direct && hasFixedShape(settings)) {
#if GEP_AVX2_KERNELS
        if (cache.evaluator.target == SimdTarget::avx2) return scoreFixedShapeAvx2(settings, cache, population, evaluation, scores);
#endif
        return scoreFixedShape(settings, cache, population, evaluation, scores);
    }
    return scoreGeneralShape(settings, cache, population, evaluation, scores);
}

}  // namespace gep
