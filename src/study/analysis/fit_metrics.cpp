#include "study/analysis/fit_metrics.hpp"

#include <algorithm>
#include <cmath>

#include "expression/evaluate.hpp"
#include "expression/gene_nodes.hpp"
#include "study/analysis/chromosome.hpp"

namespace gep::study {

std::optional<FitMetrics> fitMetrics(const Settings& settings, const Chromosome& chromosome,
                                     const FitnessCases& cases, const std::optional<LinearScaling>& scaling) {
    const DecodedChromosome decoded = decodeChromosome(settings, chromosome, scaling);
    const std::size_t rows = cases.targets.size();
    if (rows == 0) return std::nullopt;
    const std::vector<double> predictions = predictionsOf(settings, decoded, cases.inputs.data(), rows);
    // Each term weighs by its case's weight, and n is the sum of the weights: without weights
    // each is 1 (1 x t is t, and the sum of n ones is n), the sums those of unweighted cases.
    double squares = 0, absolute = 0, largest = 0, targetSum = 0, n = 0;
    for (std::size_t k = 0; k < rows; ++k) {
        if (std::isnan(predictions[k])) return std::nullopt;
        const double error = cases.targets[k] - predictions[k];
        const double weight = cases.weightOf(k);
        squares += weight * (error * error);
        absolute += weight * std::fabs(error);
        largest = std::max(largest, std::fabs(error));
        targetSum += weight * cases.targets[k];
        n += weight;
    }
    const double mean = targetSum / n;
    double total = 0;
    for (std::size_t k = 0; k < rows; ++k) {
        const double spread = cases.targets[k] - mean;
        total += cases.weightOf(k) * (spread * spread);
    }
    FitMetrics metrics;
    metrics.rmse = std::sqrt(squares / n);
    metrics.mae = absolute / n;
    if (total > 0 && std::isfinite(total) && std::isfinite(1 - squares / total)) metrics.r2 = 1 - squares / total;
    metrics.maxError = largest;
    return metrics;
}

std::int32_t modelComplexity(const Settings& settings, std::span<const SymbolCode> codes) {
    return expressedSize(settings, codes) + settings.genes - 1;
}

}  // namespace gep::study
