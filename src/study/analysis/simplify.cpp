#include "study/analysis/simplify.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "study/analysis/archive.hpp"
#include "study/analysis/chromosome.hpp"
#include "study/analysis/fit_metrics.hpp"

namespace gep::study {

double withDigits(double value, int digits) {
    if (!std::isfinite(value) || value == 0) return value;
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    return std::strtod(text, nullptr);
}

namespace {

// Least squares for a with b fixed, or for b with a fixed, on the linked values: the weighted
// mean of the targets less b × the values, or Σ w v (t − a) / Σ w v².
LinearScaling refitted(const Settings& settings, const std::vector<double>& linked, std::optional<double> a,
                       std::optional<double> b) {
    const FitnessCases& cases = settings.trainingCases;
    double numerator = 0, denominator = 0;
    for (std::size_t k = 0; k < linked.size(); ++k) {
        const double w = cases.weightOf(k);
        if (b) {
            numerator += w * (cases.targets[k] - *b * linked[k]);
            denominator += w;
        } else {
            numerator += w * (linked[k] * (cases.targets[k] - *a));
            denominator += w * (linked[k] * linked[k]);
        }
    }
    const double fitted = denominator != 0 ? numerator / denominator : 0.0;
    return b ? LinearScaling{fitted, *b} : LinearScaling{*a, fitted};
}

}  // namespace

SimplifiedModel simplifyModel(const Settings& settings, const Chromosome& model,
                              const std::optional<LinearScaling>& scaling) {
    SimplifiedModel simplified{model, scaling, 0};
    const auto rmseOf = [&](const Chromosome& chromosome, const std::optional<LinearScaling>& with) -> std::optional<double> {
        ++simplified.evaluations;
        const auto fit = fitMetrics(settings, chromosome, settings.trainingCases, with);
        if (!fit || !std::isfinite(fit->rmse)) return std::nullopt;
        return fit->rmse;
    };
    const std::optional<double> base = rmseOf(model, scaling);
    if (!base) return simplified;
    const ErrorTolerance tolerance = errorTolerance(settings);
    const auto serves = [&](const std::optional<double> rmse) { return rmse && !lowerBeyond(*base, *rmse, tolerance); };
    // Under linear scaling, a and b are fitted again for each trial of the constants.
    const std::optional<LinearScaling> refit = std::nullopt;
    Chromosome& chromosome = simplified.model;
    if (settings.constants > 0) {
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            for (std::int32_t c = 0; c < settings.constants; ++c) {
                const auto cell = static_cast<std::size_t>(gene * settings.geneLength + settings.constantsStart() + c);
                const SymbolCode code = chromosome.codes[cell];
                const double value = constantOf(settings, chromosome.constants, code);
                for (int digits = 1; digits <= 16; ++digits) {
                    const double shorter = withDigits(value, digits);
                    if (shorter == value) break;
                    Chromosome trial = chromosome;
                    if (code > settings.constantBound) {
                        trial.constants[static_cast<std::size_t>(code - settings.constantBound - 1)] = shorter;
                    } else {
                        trial.constants.push_back(shorter);
                        trial.codes[cell] = static_cast<SymbolCode>(settings.constantBound + static_cast<SymbolCode>(trial.constants.size()));
                    }
                    if (serves(rmseOf(trial, settings.linearScaling ? refit : scaling))) {
                        chromosome = std::move(trial);
                        break;
                    }
                }
            }
        }
    }
    if (!settings.linearScaling) return simplified;
    // a and b: the model's own when no constant changed, otherwise fitted again.
    const DecodedChromosome unscaled = decodeChromosome(settings, chromosome, LinearScaling{0, 1});
    const std::vector<double> linked =
        predictionsOf(settings, unscaled, settings.trainingCases.inputs.data(), settings.trainingCases.targets.size());
    LinearScaling current = chromosome == model && scaling ? *scaling : decodeChromosome(settings, chromosome, refit).scaling;
    const LinearScaling trials[] = {{0, 1}, refitted(settings, linked, 0.0, std::nullopt),
                                    refitted(settings, linked, std::nullopt, 1.0)};
    bool snapped = false;
    for (const LinearScaling& trial : trials) {
        if (serves(rmseOf(chromosome, trial))) {
            current = trial;
            snapped = true;
            break;
        }
    }
    // The fewest digits of each of a and b that are not 0 or 1.
    for (double LinearScaling::*part : {&LinearScaling::b, &LinearScaling::a}) {
        const double value = current.*part;
        if (snapped && (value == 0 || value == 1)) continue;
        for (int digits = 1; digits <= 16; ++digits) {
            LinearScaling trial = current;
            trial.*part = withDigits(value, digits);
            if (trial.*part == value) break;
            if (serves(rmseOf(chromosome, trial))) {
                current = trial;
                break;
            }
        }
    }
    simplified.scaling = current;
    return simplified;
}

}  // namespace gep::study
