/*
 * Turns decoded gene grids into numbers: a gene's value on a case, the link of an individual's
 * genes, and an optional least-squares scaling of the linked values. For a population, genes are
 * evaluated case by case, and linking waits until the cases are done because the fit needs an
 * individual's whole row of values. The value grid is scratch space that holds one case at a time,
 * so terminals must be filled in before genes are evaluated. Failures travel up as empty optionals
 * or false. Prediction of rows takes another path, over gene nodes in blocks of columns, with the
 * same linking.
 */
#include "expression/evaluate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gep {

std::optional<double> applyFunction(Symbol symbol, double x, double y) {
    const Primitive* primitive = primitiveOf(symbol);
    // A symbol without a primitive gives the same empty result as a failed computation, so callers
    // need only one check.
    if (!primitive) return std::nullopt;
    return primitive->apply(x, y);
}

// Terminal cells are read as the caller left them; only cells with arguments are written, deepest
// level first, so a function's arguments are final before it is applied.
std::optional<double> evaluateGene(const SymbolTable& table, GeneShape shape, const Symbol* cells, double* values) {
    const std::int32_t slots = shape.slots;
    if (cells[0] == emptyCell) return std::nullopt;
    for (std::int32_t child = shape.levels - 1; child >= 1; --child) {
        if (cells[child * slots] == emptyCell) continue;
        const std::int32_t parent = child - 1;
        // The cursor is the next unclaimed slot of the child level. With a parent level of + a *
        // and a child level of b c d e, + takes slots 0 and 1, a takes none, and * takes slots 2
        // and 3.
        std::int32_t cursor = 0;
        for (std::int32_t slot = 0; slot < slots; ++slot) {
            const Symbol symbol = cells[parent * slots + slot];
            const std::int32_t arity = table.arityOf(symbol);
            if (arity <= 0) continue;
            // Slots past the width belong to the next level or lie beyond this gene's grid, so
            // arguments that do not fit count as missing.
            if (cursor + arity > slots) return std::nullopt;
            for (std::int32_t k = 0; k < arity; ++k) {
                if (cells[child * slots + cursor + k] == emptyCell) return std::nullopt;
            }
            const double x = values[child * slots + cursor];
            // The slot after the first argument belongs to this function only at arity 2;
            // otherwise it may be the next function's argument, and y is just a filler.
            const double y = arity == 2 ? values[child * slots + cursor + 1] : 0.0;
            cursor += arity;
            const std::optional<double> result = applyFunction(symbol, x, y);
            if (!result) return std::nullopt;
            values[parent * slots + slot] = *result;
        }
    }
    return values[0];
}

namespace {

// Every sum weighs each term by its case's weight, and n is the sum of the weights; without
// weights (`Weighted` false) each weight is 1 and n the number of cases.
template <bool Weighted>
LinearScaling fitLinearScalingOf(const Settings& settings, const double* values) {
    // Two passes, since the deviations need the finished means. Values 1, 2, 3 with targets 3, 5,
    // 7 give means 2 and 5, covariation 4 and variation 2, hence b = 2 and a = 5 - 2 * 2 = 1.
    const std::int32_t cases = settings.caseCount;
    double targetSum = 0, valueSum = 0, total = 0;
    for (std::int32_t k = 0; k < cases; ++k) {
        const double weight = settings.caseWeight<Weighted>(k);
        targetSum += weight * settings.target(k);
        valueSum += weight * values[k];
        total += weight;
    }
    const double n = Weighted ? total : cases;
    const double targetMean = targetSum / n;
    const double valueMean = valueSum / n;
    double covariation = 0, variation = 0;
    for (std::int32_t k = 0; k < cases; ++k) {
        const double weight = settings.caseWeight<Weighted>(k);
        const double p = values[k] - valueMean;
        covariation += weight * ((settings.target(k) - targetMean) * p);
        variation += weight * (p * p);
    }
    const double b = covariation / variation;
    const double a = targetMean - b * valueMean;
    // The division comes before this test: a zero variation (all values equal, say) yields an
    // infinity or NaN in b, which is discarded here in favour of the constant prediction
    // targetMean.
    if (variation == 0 || !std::isfinite(b) || !std::isfinite(a)) return {targetMean, 0};
    return {a, b};
}

// The same with its sums in lanes.
template <bool Weighted>
[[gnu::always_inline]] inline LinearScaling fitLinearScalingInLanes(const Settings& settings, const double* values) {
    const std::int32_t cases = settings.caseCount;
    const double* const targets = settings.trainingCases.targets.data();
    const double* const weights = settings.trainingCases.weights.data();
    // Without weights these ones stay in place for both passes. `loaded` is a single buffer that
    // lanesAt refills and returns by reference, so one expression must not combine two loads
    // through it.
    Lanes weightLanes = {1, 1, 1, 1}, loaded;
    Lanes targetLanes{}, valueLanes{}, totalLanes{};
    std::int32_t k = 0;
    for (; k + 4 <= cases; k += 4) {
        if constexpr (Weighted) lanesAt(weights + k, weightLanes);
        targetLanes += weightLanes * lanesAt(targets + k, loaded);
        valueLanes += weightLanes * lanesAt(values + k, loaded);
        totalLanes += weightLanes;
    }
    LaneSums targetSum = laneSumsOf(targetLanes), valueSum = laneSumsOf(valueLanes), total = laneSumsOf(totalLanes);
    // The loop above stops at a multiple of 4, so tail & 3 carries on the same case-to-lane
    // assignment: with 6 cases, cases 4 and 5 go to sums 0 and 1.
    for (std::int32_t tail = k; tail < cases; ++tail) {
        const double weight = settings.caseWeight<Weighted>(tail);
        targetSum.s[tail & 3] += weight * targets[tail];
        valueSum.s[tail & 3] += weight * values[tail];
        total.s[tail & 3] += weight;
    }
    const double n = Weighted ? total.total() : cases;
    const double targetMean = targetSum.total() / n;
    const double valueMean = valueSum.total() / n;
    const Lanes targetMeans = {targetMean, targetMean, targetMean, targetMean};
    const Lanes valueMeans = {valueMean, valueMean, valueMean, valueMean};
    Lanes covariationLanes{}, variationLanes{};
    for (k = 0; k + 4 <= cases; k += 4) {
        if constexpr (Weighted) lanesAt(weights + k, weightLanes);
        // p is a copy, not a reference to `loaded`, so it survives the load of the targets in the
        // next statement.
        const Lanes p = lanesAt(values + k, loaded) - valueMeans;
        covariationLanes += weightLanes * ((lanesAt(targets + k, loaded) - targetMeans) * p);
        variationLanes += weightLanes * (p * p);
    }
    LaneSums covariation = laneSumsOf(covariationLanes), variation = laneSumsOf(variationLanes);
    for (std::int32_t tail = k; tail < cases; ++tail) {
        const double weight = settings.caseWeight<Weighted>(tail);
        const double p = values[tail] - valueMean;
        covariation.s[tail & 3] += weight * ((targets[tail] - targetMean) * p);
        variation.s[tail & 3] += weight * (p * p);
    }
    const double b = covariation.total() / variation.total();
    const double a = targetMean - b * valueMean;
    if (variation.total() == 0 || !std::isfinite(b) || !std::isfinite(a)) return {targetMean, 0};
    return {a, b};
}

// The lane code is forced inline into this function, so it is compiled with this function's
// instruction set. Absent weights select the instantiation that does not read the weights array.
GEP_AVX2_CLONES LinearScaling fitInLanes(const Settings& settings, const double* values) {
    return settings.trainingCases.weights.empty() ? fitLinearScalingInLanes<false>(settings, values)
                                                  : fitLinearScalingInLanes<true>(settings, values);
}

}  // namespace

// Both the scaling of a population and a later refit by scalingOf come through here, so they add
// in the same order and round alike.
LinearScaling fitLinearScaling(const Settings& settings, const double* values) {
    const bool weighted = !settings.trainingCases.weights.empty();
    if (settings.scoreByError) return fitInLanes(settings, values);
    return weighted ? fitLinearScalingOf<true>(settings, values) : fitLinearScalingOf<false>(settings, values);
}

// Overwrites `linked`, which therefore needs no clearing first. The __restrict qualifiers promise
// that the two arrays do not overlap.
GEP_AVX2_CLONES void startSums(const double* __restrict values, double* __restrict linked, std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) linked[k] = 0.0 + values[k];
}

// Accumulates onto what startSums wrote for gene 0, so the genes must be linked in order starting
// from 0.
GEP_AVX2_CLONES void addToSums(const double* __restrict values, double* __restrict linked, std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) linked[k] += values[k];
}

namespace {

GEP_AVX2_CLONES void applyScaling(double a, double b, double* values, std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) values[k] = a + b * values[k];
}

}  // namespace

LinearScaling scaleCaseValues(const Settings& settings, double* values) {
    if (!settings.linearScaling) return {};
    // The fit has to read the unscaled values, which the next step overwrites in place.
    const LinearScaling scaling = fitLinearScaling(settings, values);
    applyScaling(scaling.a, scaling.b, values, settings.caseCount);
    return scaling;
}

void linkGenes(const Settings& settings, Evaluation& evaluation) {
    // Individuals that are already errors are skipped below, and this is what leaves their case
    // values at 0.
    std::fill(evaluation.caseSums.begin(), evaluation.caseSums.end(), 0.0);
    const auto individuals = static_cast<std::int32_t>(evaluation.status.size());
    for (std::int32_t individual = 0; individual < individuals; ++individual) {
        IndividualStatus& status = evaluation.status[static_cast<std::size_t>(individual)];
        if (status != IndividualStatus::valid) continue;
        double* sums = evaluation.sums(individual);
        for (std::int32_t gene = 0; gene < evaluation.genes; ++gene) {
            // The case is the last index of the gene results, so the address of case 0 starts a
            // contiguous run of `cases` values.
            if (!linkGene(settings, gene, &evaluation.geneResult(individual, gene, 0), sums, evaluation.cases)) {
                status = IndividualStatus::error;
                break;
            }
        }
        LinearScaling scaling;
        if (status != IndividualStatus::valid) {
            // A link that fails part way leaves some cases linked, so the row is cleared again;
            // the scaling stays at a 0, b 1.
            std::fill(sums, sums + evaluation.cases, 0.0);
        } else {
            scaling = scaleCaseValues(settings, sums);
        }
        // The scaling vector is empty when the settings do not scale, so it must not be indexed
        // then.
        if (settings.linearScaling) evaluation.scaling[static_cast<std::size_t>(individual)] = scaling;
    }
}

void evaluatePopulation(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                        Evaluation& evaluation) {
    // Sized at the first evaluation, then only cleared.
    evaluation.geneResults.assign(evaluation.status.size() * static_cast<std::size_t>(evaluation.genes) *
                                      static_cast<std::size_t>(evaluation.cases),
                                  0.0);
    std::fill(evaluation.status.begin(), evaluation.status.end(), IndividualStatus::valid);
    const GeneShape shape{expressions.levels, expressions.slots};
    for (std::int32_t individual = 0; individual < expressions.individuals; ++individual) {
        // Marked before the case loop because fillTerminals passes over individuals whose first
        // gene has no root, which leaves their terminals without the case's values.
        if (expressions.at(individual, 0, 0, 0) == emptyCell) evaluation.status[static_cast<std::size_t>(individual)] = IndividualStatus::error;
    }
    // Cases form the outer loop because the value grid has room for one case: each fill replaces
    // the terminals of the case before. With 3 variables, the inputs of case 2 start at index 6.
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        fillTerminals(settings.symbols, expressions, values,
                      settings.trainingCases.inputs.data() +
                          static_cast<std::size_t>(fitnessCase) * static_cast<std::size_t>(settings.variables));
        for (std::int32_t individual = 0; individual < expressions.individuals; ++individual) {
            IndividualStatus& status = evaluation.status[static_cast<std::size_t>(individual)];
            // An error on one case is final: the individual is not evaluated on later cases, and
            // linkGenes skips it too.
            if (status != IndividualStatus::valid) continue;
            for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
                const std::optional<double> result = evaluateGene(
                    settings.symbols, shape, expressions.gene(individual, gene), values.gene(individual, gene));
                if (!result) {
                    status = IndividualStatus::error;
                    break;
                }
                evaluation.geneResult(individual, gene, fitnessCase) = *result;
            }
        }
    }
    linkGenes(settings, evaluation);
}

std::optional<double> evaluateOnCase(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                                     std::int32_t individual, const double* inputs) {
    // This fills the terminals of the whole grid, not just this individual's, so values held there
    // for another case are lost.
    fillTerminals(settings.symbols, expressions, values, inputs);
    const GeneShape shape{expressions.levels, expressions.slots};
    if (expressions.at(individual, 0, 0, 0) == emptyCell) return std::nullopt;
    double linked = 0.0;
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        const std::optional<double> value =
            evaluateGene(settings.symbols, shape, expressions.gene(individual, gene), values.gene(individual, gene));
        // The single value is linked as a run of one case; gene 0 sets `linked` and later genes
        // combine with it.
        if (!value || !linkGene(settings, gene, &*value, &linked, 1)) return std::nullopt;
    }
    return linked;
}

LinearScaling scalingOf(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                        std::int32_t individual) {
    if (!settings.linearScaling) return {};
    std::vector<double> linked(static_cast<std::size_t>(settings.caseCount));
    for (std::int32_t k = 0; k < settings.caseCount; ++k) {
        const std::optional<double> value = evaluateOnCase(
            settings, expressions, values, individual,
            settings.trainingCases.inputs.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(settings.variables));
        // One failing case abandons the fit, since a fit over the remaining cases would differ
        // from one over the full training set.
        if (!value) return {};
        linked[static_cast<std::size_t>(k)] = *value;
    }
    return fitLinearScaling(settings, linked.data());
}

LinearScaling scalingOf(const Settings& settings, const Chromosome& chromosome) {
    if (!settings.linearScaling) return {};
    // Grids sized for one individual, so the chromosome is decoded and evaluated as individual 0.
    ExpressionGrid expressions(1, settings);
    ValueGrid values(1, settings);
    decodeRow(settings, chromosome, 0, expressions, values);
    return scalingOf(settings, expressions, values, 0);
}

namespace {

// The predictions of `count` rows whose variable v is at `variables[v]`: false, having written
// some of them, where the model fails on one of the rows.
bool predictBlock(const Settings& settings, std::span<const GeneNodes> genes, LinearScaling scaling,
                  const double* const* variables, std::size_t count, NodeEvaluator& evaluator, double* gene,
                  double* out) {
    for (std::size_t g = 0; g < genes.size(); ++g) {
        // `gene` is scratch for `count` values, reused from gene to gene; the linked result builds
        // up directly in `out`.
        if (!evaluateGeneNodes(settings, genes[g], variables, count, evaluator, gene)) return false;
        if (!linkGene(settings, static_cast<std::int32_t>(g), gene, out, static_cast<std::int32_t>(count))) return false;
    }
    // Scaling waits until the last gene is linked, because a and b were fitted to linked values.
    for (std::size_t k = 0; k < count; ++k) out[k] = scaling(out[k]);
    return true;
}

}  // namespace

void predictRows(const Settings& settings, std::span<const GeneNodes> genes, LinearScaling scaling, const double* inputs,
                 std::size_t rows, NodeEvaluator& evaluator, double* out) {
    const auto variables = static_cast<std::size_t>(settings.variables);
    // Each variable's column is nodeBlockCases long even when the last block is shorter, so the
    // stride between columns stays fixed.
    std::vector<double> columns(variables * nodeBlockCases);
    std::vector<const double*> at(variables);
    std::vector<double> gene(nodeBlockCases);
    for (std::size_t start = 0; start < rows; start += nodeBlockCases) {
        const std::size_t count = std::min(nodeBlockCases, rows - start);
        for (std::size_t v = 0; v < variables; ++v) {
            // Turns rows into columns: with 2 variables, row 5's value of variable 1 is inputs[11]
            // and, in the first block, lands at position 5 of the second column.
            for (std::size_t k = 0; k < count; ++k) columns[v * nodeBlockCases + k] = inputs[(start + k) * variables + v];
            at[v] = columns.data() + v * nodeBlockCases;
        }
        if (predictBlock(settings, genes, scaling, at.data(), count, evaluator, gene.data(), out + start)) continue;
        // Row by row: the rows on which the model can be evaluated keep their values.
        for (std::size_t k = 0; k < count; ++k) {
            // Moves each pointer to row k of its column, making a block of one row. The next block
            // points them back at the column starts.
            for (std::size_t v = 0; v < variables; ++v) at[v] = columns.data() + v * nodeBlockCases + k;
            if (!predictBlock(settings, genes, scaling, at.data(), 1, evaluator, gene.data(), out + start + k)) {
                // Replaces whatever the failed attempts left in this row's output.
                out[start + k] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
}

}  // namespace gep
