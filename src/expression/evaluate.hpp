#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "expression/decode.hpp"
#include "expression/gene_nodes.hpp"

namespace gep {

// Whether an individual could be evaluated on every case; the letters are how traces of the
// method print them.
enum class IndividualStatus : char { valid = 'T', error = 'E' };

// Linear scaling: an individual's prediction is a + b P for its linked value P, with a and b
// fitted to the training targets T by least squares. Over the cases in order, in doubles:
// m_T = (sum T) / n, m_P = (sum P) / n, c = sum (T - m_T)(P - m_P), v = sum (P - m_P)^2,
// b = c / v and a = m_T - b m_P; when v is 0 or b or a is not finite, b = 0 and a = m_T.
struct LinearScaling {
    double a = 0;
    double b = 1;
    bool operator==(const LinearScaling&) const = default;
    auto operator<=>(const LinearScaling&) const = default;

    double operator()(double value) const { return a + b * value; }
};

// What evaluation leaves for scoring: a status per individual ("T" valid, "E" an error), the
// value of every gene on every case, and every individual's sum of its genes per case.
struct Evaluation {
    std::int32_t genes = 0;
    std::int32_t cases = 0;
    std::vector<IndividualStatus> status;
    // [individual][gene][case], sized by the literal steps when they first evaluate (the fast
    // path never needs them).
    std::vector<double> geneResults;
    std::vector<double> caseSums;     // [individual][case]
    // Under linear scaling: the a and b each individual's sums were scaled by ([individual]).
    std::vector<LinearScaling> scaling;

    Evaluation() = default;
    explicit Evaluation(const Settings& settings)
        : genes(settings.genes),
          cases(settings.caseCount),
          status(static_cast<std::size_t>(settings.population)),
          caseSums(static_cast<std::size_t>(settings.population) * static_cast<std::size_t>(settings.caseCount)),
          scaling(settings.linearScaling ? static_cast<std::size_t>(settings.population) : 0) {}

    double* sums(std::int32_t individual) { return caseSums.data() + static_cast<std::size_t>(individual) * cases; }
    const double* sums(std::int32_t individual) const {
        return caseSums.data() + static_cast<std::size_t>(individual) * cases;
    }
    double& geneResult(std::int32_t individual, std::int32_t gene, std::int32_t fitnessCase) {
        return geneResults[(static_cast<std::size_t>(individual) * genes + static_cast<std::size_t>(gene)) * cases +
                           static_cast<std::size_t>(fitnessCase)];
    }
};

// The value of `symbol` applied to x (and y for two arguments), or nothing when the computation
// fails. `symbol` must be a function the evaluator knows.
std::optional<double> applyFunction(Symbol symbol, double x, double y);

// Evaluates one gene grid bottom-up for the case whose terminal values are already filled in.
// Writes the function cells of `values`. A missing argument is an error, like a failing function.
std::optional<double> evaluateGene(const SymbolTable& table, GeneShape shape, const Symbol* cells, double* values);

// linked[k] = 0.0 + values[k] (which is values[k], except that -0.0 becomes 0.0), and
// linked[k] += values[k], for k below `cases`.
void startSums(const double* values, double* linked, std::int32_t cases);
void addToSums(const double* values, double* linked, std::int32_t cases);

// The linking of genes, which every value loop uses: links gene `gene`'s values on `cases` cases
// into the values linked so far. By "+", added gene by gene from 0.0 with no check; by any other
// function, ((g0 o g1) o g2) o ... with the function's checks. False when the function fails on a
// case (`linked` is then partly written). The fixed experiment's compiled loop adds its four
// genes the same way, two cases at a time.

inline bool linkGene(const Settings& settings, std::int32_t gene, const double* values, double* linked,
                     std::int32_t cases) {
    if (settings.linkBySum) {
        if (gene == 0) {
            startSums(values, linked, cases);
        } else {
            addToSums(values, linked, cases);
        }
        return true;
    }
    if (gene == 0) {
        std::copy(values, values + cases, linked);
        return true;
    }
    for (std::int32_t k = 0; k < cases; ++k) {
        const std::optional<double> value = settings.linking->apply(linked[k], values[k]);
        if (!value) return false;
        linked[k] = *value;
    }
    return true;
}


// Four partial sums over the cases, case k going to sum k mod 4, added as (s0 + s1) + (s2 + s3):
// four chains of additions at once rather than one, which scoring by error takes for its sums
// (they round differently from the sums in case order that every other scoring keeps).
struct LaneSums {
    double s[4] = {0, 0, 0, 0};
    double total() const { return (s[0] + s[1]) + (s[2] + s[3]); }
};

// Four lanes in one value (one AVX2 register, two SSE2 ones, or four doubles elsewhere), lane l
// holding what LaneSums::s[l] holds: its operations are the lanes' own, one by one.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
// (Taken and given by reference: a vector passed by value would depend on the instructions a
// function is compiled for.)
[[gnu::always_inline]] inline const Lanes& lanesAt(const double* at, Lanes& lanes) {
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}
[[gnu::always_inline]] inline LaneSums laneSumsOf(const Lanes& lanes) {
    LaneSums sums;
    std::memcpy(sums.s, &lanes, sizeof lanes);
    return sums;
}

// The scaling of an individual whose linked values on the training cases are `values` (under
// scoring by error with its sums in lanes, LaneSums).
LinearScaling fitLinearScaling(const Settings& settings, const double* values);

// Under linear scaling, replaces an individual's linked values on the training cases by its
// predictions and returns the scaling; otherwise leaves them (and returns none: a 0, b 1).
LinearScaling scaleCaseValues(const Settings& settings, double* values);

// Links the gene values of every valid individual into its case values (linkGene), an error
// making the individual an error (its case values 0), and scales them (scaleCaseValues).
void linkGenes(const Settings& settings, Evaluation& evaluation);

void evaluatePopulation(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                        Evaluation& evaluation);

// The value of one individual's decoded expression on one case (`inputs`, one per variable),
// computed as the evaluation of a population computes it, genes linked as linkGenes links them
// (before any scaling); nothing where a gene or the link fails.
std::optional<double> evaluateOnCase(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                                     std::int32_t individual, const double* inputs);

// The linear scaling of one decoded individual, fitted on the training cases as the evaluation
// of its population fits it; a = 0 and b = 1 (its values as they are) when the settings do not
// scale or it cannot be evaluated on some training case.
LinearScaling scalingOf(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                        std::int32_t individual);

// The same for a chromosome on its own.
LinearScaling scalingOf(const Settings& settings, const Chromosome& chromosome);

// The predictions of a model, its genes' nodes (readGeneNodes) linked and scaled by `scaling`, on
// `rows` rows of `inputs` (row after row, a value per variable) into `out`: NaN on a row where it
// cannot be evaluated. The rows are taken in blocks, each variable's values as a column, with the
// nodes computed by `evaluator`; a block on some row of which the model fails is computed again
// row by row, so that every row has the value it has on its own, the value the level grids give
// it with the same rules.
void predictRows(const Settings& settings, std::span<const GeneNodes> genes, LinearScaling scaling, const double* inputs,
                 std::size_t rows, NodeEvaluator& evaluator, double* out);

}  // namespace gep
