#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "expression/decode.hpp"

namespace gep {

// Whether an individual could be evaluated on every case; the letters are how traces of the
// method print them.
enum class IndividualStatus : char { valid = 'T', error = 'E' };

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

    Evaluation() = default;
    explicit Evaluation(const Settings& settings)
        : genes(settings.genes),
          cases(settings.caseCount),
          status(static_cast<std::size_t>(settings.population)),
          caseSums(static_cast<std::size_t>(settings.population) * static_cast<std::size_t>(settings.caseCount)) {}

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
std::optional<double> applyFunction(char symbol, double x, double y);

// Evaluates one gene grid bottom-up for the case whose terminal values are already filled in.
// Writes the function cells of `values`. A missing argument is an error, like a failing function.
std::optional<double> evaluateGene(const SymbolTable& table, GeneShape shape, const char* cells, double* values);

// The linking of genes, which every value loop uses: links gene `gene`'s values on `cases` cases
// into the values linked so far. By "+", added gene by gene from 0.0 with no check; by any other
// function, ((g0 o g1) o g2) o ... with the function's checks. False when the function fails on a
// case (`linked` is then partly written). The fixed experiment's compiled loop adds its four
// genes the same way, two cases at a time.
inline bool linkGene(const Settings& settings, std::int32_t gene, const double* values, double* linked,
                     std::int32_t cases) {
    if (settings.linkBySum) {
        // 0.0 + v is v, except that -0.0 becomes 0.0.
        if (gene == 0) {
            for (std::int32_t k = 0; k < cases; ++k) linked[k] = 0.0 + values[k];
        } else {
            for (std::int32_t k = 0; k < cases; ++k) linked[k] += values[k];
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

// Links the gene values of every valid individual into its case values (linkGene), an error
// making the individual an error (its case values 0).
void linkGenes(const Settings& settings, Evaluation& evaluation);

void evaluatePopulation(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                        Evaluation& evaluation);

// The value of one individual's decoded expression on one case (`inputs`, one per variable),
// computed as the evaluation of a population computes it, genes linked as linkGenes links them;
// nothing where a gene or the link fails.
std::optional<double> evaluateOnCase(const Settings& settings, const ExpressionGrid& expressions, ValueGrid& values,
                                     std::int32_t individual, const double* inputs);

}  // namespace gep
