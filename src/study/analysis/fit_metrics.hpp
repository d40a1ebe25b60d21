#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/config.hpp"
#include "expression/evaluate.hpp"
#include "expression/gene_nodes.hpp"

namespace gep::study {

// How well an expression fits a set of cases: root mean square error, mean absolute error, R²
// (1 - residual / total sum of squares; none when the targets are all equal) and the largest
// absolute error. None when the expression cannot be evaluated on some case. Under linear
// scaling the predictions are scaled by `scaling` where it is known (see decodeChromosome).
struct FitMetrics {
    double rmse = 0;
    double mae = 0;
    std::optional<double> r2;
    double maxError = 0;
};
std::optional<FitMetrics> fitMetrics(const Settings& settings, const Chromosome& chromosome,
                                     const FitnessCases& cases, const std::optional<LinearScaling>& scaling);

// The complexity of a model: its expressed size (expressedSize) plus the nodes that link its genes (one fewer
// than the genes). The nodes of a linear scaling are not counted: every model has them.
std::int32_t modelComplexity(const Settings& settings, std::span<const SymbolCode> codes);
inline std::int32_t modelComplexity(const Settings& settings, const Chromosome& chromosome) {
    return modelComplexity(settings, std::span<const SymbolCode>(chromosome.codes));
}

}  // namespace gep::study
