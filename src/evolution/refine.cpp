#include "evolution/refine.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include "expression/decode.hpp"
#include "expression/evaluate.hpp"
#include "expression/gene_nodes.hpp"

namespace gep {

namespace {

// The residual of a case where the model cannot be evaluated with the trial parameters: far
// above any error of a valid model, so that the step is refused and a shorter one tried.
constexpr double failedResidual = 1e100;

// An individual as fitting sees it: each gene's nodes, and for each node that reads a constant
// cell the parameter it is (-1 for every other node).
struct Model {
    const Settings& settings;
    std::vector<GeneNodes> genes;
    std::vector<std::vector<std::int32_t>> parameterOf;  // [gene][node]
    std::vector<SymbolCode*> cells;                      // the constant cell of each parameter
    std::int32_t constants = 0;                          // parameters that are constants
    std::int32_t parameters = 0;                         // and a, b under linear scaling
    // Scratch: a gene's node values and their derivatives [node][parameter], the linked value.
    mutable std::vector<double> values;
    mutable std::vector<double> derivatives;
    mutable std::vector<double> linkedDerivatives;

    Model(const Settings& s, std::span<SymbolCode> row, std::span<const SymbolCode> table)
        : settings(s), genes(static_cast<std::size_t>(s.genes)), parameterOf(static_cast<std::size_t>(s.genes)) {
        for (std::int32_t gene = 0; gene < s.genes; ++gene) {
            SymbolCode* codes = row.data() + gene * s.geneLength;
            GeneNodes& nodes = genes[static_cast<std::size_t>(gene)];
            readGeneNodes(s, codes, table, nodes);
            std::vector<std::int32_t>& parameter = parameterOf[static_cast<std::size_t>(gene)];
            parameter.assign(nodes.symbols.size(), -1);
            // The k-th constant terminal reads the cell that Dc cell k names, as decoding reads it.
            std::int32_t k = 0;
            for (std::size_t node = 0; node < nodes.symbols.size() && k < s.dcLength; ++node) {
                if (nodes.symbols[node] != constantTerminal) continue;
                SymbolCode* cell = codes + s.constantsStart() + codes[s.expressionLength + k++];
                std::int32_t found = 0;
                while (found < static_cast<std::int32_t>(cells.size()) && cells[static_cast<std::size_t>(found)] != cell) {
                    ++found;
                }
                if (found == static_cast<std::int32_t>(cells.size())) cells.push_back(cell);
                parameter[node] = found;
            }
        }
        constants = static_cast<std::int32_t>(cells.size());
        parameters = constants + (s.linearScaling ? 2 : 0);
    }

    // The linked value of the model on case `k` with constants `x`, and with `gradient` its
    // derivatives by each constant; nothing where a function or the link fails.
    std::optional<double> linkedValue(const double* x, std::int32_t k, double* gradient) const {
        const std::size_t width = static_cast<std::size_t>(constants);
        const double* inputs = settings.trainingCases.inputs.data() + static_cast<std::size_t>(k) * settings.variables;
        double linked = 0;
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            const GeneNodes& nodes = genes[static_cast<std::size_t>(gene)];
            const std::vector<std::int32_t>& parameter = parameterOf[static_cast<std::size_t>(gene)];
            const auto count = static_cast<std::size_t>(nodes.size());
            values.resize(count);
            if (gradient) derivatives.assign(count * width, 0.0);
            // From the last node to the first: every function's arguments come after it.
            for (std::size_t node = count; node-- > 0;) {
                const Symbol symbol = nodes.symbols[node];
                if (symbol == constantTerminal) {
                    const std::int32_t p = parameter[node];
                    values[node] = p >= 0 ? x[p] : nodes.constants[node];
                    if (gradient && p >= 0) derivatives[node * width + static_cast<std::size_t>(p)] = 1;
                } else if (const std::int32_t variable = settings.symbols.variableOf(symbol); variable >= 0) {
                    values[node] = inputs[variable];
                } else {
                    const Primitive* primitive = primitiveOf(symbol);
                    if (!primitive) return std::nullopt;
                    const auto first = static_cast<std::size_t>(nodes.firstArgument[node]);
                    if (first + static_cast<std::size_t>(primitive->arity) > count) return std::nullopt;
                    const double a = values[first];
                    const double b = primitive->arity == 2 ? values[first + 1] : 0.0;
                    const std::optional<double> value = primitive->apply(a, b);
                    if (!value) return std::nullopt;
                    values[node] = *value;
                    if (gradient) {
                        const Partials d = primitive->partials(a, b, *value);
                        for (std::size_t p = 0; p < width; ++p) {
                            double sum = d.dx * derivatives[first * width + p];
                            if (primitive->arity == 2) sum += d.dy * derivatives[(first + 1) * width + p];
                            derivatives[node * width + p] = sum;
                        }
                    }
                }
            }
            if (count == 0) return std::nullopt;
            // Genes are linked as the evaluation links them (linkGene).
            if (gene == 0) {
                linked = settings.linkBySum ? 0.0 + values[0] : values[0];
                if (gradient) std::copy(derivatives.begin(), derivatives.begin() + static_cast<std::ptrdiff_t>(width), gradient);
            } else if (settings.linkBySum) {
                linked += values[0];
                if (gradient) {
                    for (std::size_t p = 0; p < width; ++p) gradient[p] += derivatives[p];
                }
            } else {
                const std::optional<double> value = settings.linking->apply(linked, values[0]);
                if (!value) return std::nullopt;
                if (gradient) {
                    const Partials d = settings.linking->partials(linked, values[0], *value);
                    for (std::size_t p = 0; p < width; ++p) gradient[p] = d.dx * gradient[p] + d.dy * derivatives[p];
                }
                linked = *value;
            }
        }
        return linked;
    }

    // The linked values on every case with constants `x`; false where the model fails on one.
    bool linkedValues(const double* x, std::vector<double>& out) const {
        out.resize(static_cast<std::size_t>(settings.caseCount));
        for (std::int32_t k = 0; k < settings.caseCount; ++k) {
            const std::optional<double> value = linkedValue(x, k, nullptr);
            if (!value) return false;
            out[static_cast<std::size_t>(k)] = *value;
        }
        return true;
    }

    // The sum of squared errors of the predictions as scoring makes them (scaled with a and b
    // fitted to these values), or nothing where the model fails or a prediction is not finite.
    std::optional<double> squaredError(const double* x, std::vector<double>& scratch) const {
        if (!linkedValues(x, scratch)) return std::nullopt;
        scaleCaseValues(settings, scratch.data());
        double sum = 0;
        for (std::int32_t k = 0; k < settings.caseCount; ++k) {
            const double error = scratch[static_cast<std::size_t>(k)] - settings.target(k);
            sum += error * error;
        }
        if (!std::isfinite(sum)) return std::nullopt;
        return sum;
    }
};

// The residuals and their Jacobian, as the solver asks for them.
struct Residuals : Eigen::DenseFunctor<double> {
    const Model& model;
    mutable std::vector<double> gradient;

    explicit Residuals(const Model& m) : DenseFunctor<double>(m.parameters, m.settings.caseCount), model(m) {}

    // prediction - target on each case; a case the model cannot compute gets failedResidual.
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const {
        const Settings& s = model.settings;
        for (std::int32_t k = 0; k < s.caseCount; ++k) {
            const std::optional<double> value = model.linkedValue(x.data(), k, nullptr);
            double prediction = value.value_or(std::numeric_limits<double>::quiet_NaN());
            if (s.linearScaling) prediction = x[model.constants] + x[model.constants + 1] * prediction;
            const double residual = prediction - s.target(k);
            residuals[k] = std::isfinite(residual) ? residual : failedResidual;
        }
        return 0;
    }

    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const {
        const Settings& s = model.settings;
        gradient.resize(static_cast<std::size_t>(model.constants));
        for (std::int32_t k = 0; k < s.caseCount; ++k) {
            const std::optional<double> value = model.linkedValue(x.data(), k, gradient.data());
            const double scale = s.linearScaling ? x[model.constants + 1] : 1.0;
            for (std::int32_t p = 0; p < model.constants; ++p) {
                const double d = value ? scale * gradient[static_cast<std::size_t>(p)] : 0.0;
                jacobian(k, p) = std::isfinite(d) ? d : 0.0;
            }
            if (s.linearScaling) {
                jacobian(k, model.constants) = 1.0;
                jacobian(k, model.constants + 1) = value && std::isfinite(*value) ? *value : 0.0;
            }
        }
        return 0;
    }
};

}  // namespace

Refinement refineRow(const Settings& settings, std::span<SymbolCode> row, std::vector<SymbolCode>& table) {
    Refinement result;
    const Model model(settings, row, table);
    if (model.constants == 0 || model.parameters > settings.caseCount) return result;
    Eigen::VectorXd x(model.parameters);
    for (std::int32_t p = 0; p < model.constants; ++p) {
        x[p] = constantOf(settings, table, *model.cells[static_cast<std::size_t>(p)]);
    }
    std::vector<double> scratch;
    const std::optional<double> before = model.squaredError(x.data(), scratch);
    if (!before) return result;
    if (settings.linearScaling) {
        // squaredError left the linked values scaled; a and b are fitted again from the values.
        model.linkedValues(x.data(), scratch);
        const LinearScaling scaling = fitLinearScaling(settings, scratch.data());
        x[model.constants] = scaling.a;
        x[model.constants + 1] = scaling.b;
    }
    result.parameters = model.parameters;
    result.before = result.after = *before;

    Residuals residuals(model);
    Eigen::LevenbergMarquardt<Residuals> solver(residuals);
    // Each step evaluates one Jacobian and the residuals once or a few times.
    solver.setMaxfev(4 * settings.fitIterations + 1);
    Eigen::VectorXd fitted = x;
    if (solver.minimizeInit(fitted) == Eigen::LevenbergMarquardtSpace::ImproperInputParameters) return result;
    for (std::int32_t step = 0; step < settings.fitIterations; ++step) {
        if (solver.minimizeOneStep(fitted) != Eigen::LevenbergMarquardtSpace::Running) break;
    }
    if (!fitted.allFinite()) return result;
    const std::optional<double> after = model.squaredError(fitted.data(), scratch);
    if (!after || !(*after < *before)) return result;
    for (std::int32_t p = 0; p < model.constants; ++p) {
        if (fitted[p] == x[p]) continue;
        *model.cells[static_cast<std::size_t>(p)] = appendConstant(settings, table, fitted[p]);
    }
    result.after = *after;
    result.changed = true;
    return result;
}

void refineConstants(const Settings& settings, Population& population) {
    compactConstants(settings, population);
    for (std::int32_t individual = 0; individual < population.rows; ++individual) {
        refineRow(settings, population.codeRow(individual), population.refined);
    }
}

}  // namespace gep
