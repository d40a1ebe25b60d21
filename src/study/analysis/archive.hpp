#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/config.hpp"
#include "expression/evaluate.hpp"
#include "population/population.hpp"

namespace gep::study {

// A model that a run's search met and kept in its archive: a chromosome on its own, the a and b
// it was scaled by (under linear scaling), its complexity (modelComplexity) and its training error
// as scoring measured it.
struct ArchivedModel {
    Chromosome model;
    std::optional<LinearScaling> scaling;
    std::int32_t complexity = 0;
    double error = 0;
    bool operator==(const ArchivedModel&) const = default;
};

// When two training errors count as equal in choosing a model, so that the smaller model wins:
// when they differ by at most `relative` of the larger (a looser share than the one by which a
// run compares errors, equalErrorShare), or when both are at most `absolute`: exactRelativeError
// of the targets' root mean square (any error that small is the rounding of a model that fits
// exactly).
inline constexpr double equalErrorsRelative = 1e-6;
struct ErrorTolerance {
    double relative = equalErrorsRelative;
    double absolute = 0;
};
ErrorTolerance errorTolerance(const Settings& settings);

// Whether x is below y beyond the tolerance (so that a model of error x beats one of error y of
// any size).
bool lowerBeyond(double x, double y, const ErrorTolerance& tolerance);

// The models of complexity against training error that no other model met dominates: each is
// simpler than every model after it and less accurate, beyond the tolerance; by complexity.
using ModelArchive = std::vector<ArchivedModel>;

// Whether a model of this complexity and error would enter the archive: no model in it is as
// simple or simpler and as accurate, within the tolerance.
bool entersArchive(const ModelArchive& archive, std::int32_t complexity, double error, const ErrorTolerance& tolerance);

// Puts a model into the archive when it enters it, dropping the models it dominates: those as
// complex or more whose error is not below its own beyond the tolerance.
void offerToArchive(ModelArchive& archive, ArchivedModel model, const ErrorTolerance& tolerance);

}  // namespace gep::study
