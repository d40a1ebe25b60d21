#include "evolution/refine.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include "core/cpu.hpp"
#include "expression/evaluate.hpp"
#include "expression/gene_nodes.hpp"

namespace gep {

namespace {

// The residual of a case where the model cannot be evaluated with the trial parameters: far
// above any error of a valid model, so that the step is refused and a shorter one tried.
constexpr double failedResidual = 1e100;

// The cases a gene's nodes are computed on at once.
constexpr std::size_t casesPerBlock = 1024;

// An individual as fitting sees it: each gene's nodes, for each node that reads a constant cell
// the parameter it is (-1 for every other node), and which nodes depend on a parameter.
struct Model {
    const Settings& settings;
    std::vector<GeneNodes> genes;
    std::vector<std::vector<std::int32_t>> parameterOf;  // [gene][node]
    std::vector<std::vector<char>> dependent;            // [gene][node]: its value moves with a parameter
    std::vector<SymbolCode*> cells;                      // the constant cell of each parameter
    std::int32_t constants = 0;                          // parameters that are constants
    std::int32_t parameters = 0;                         // and a, b under linear scaling
    // Evaluations of the model on the training cases so far (values, or values and derivatives).
    mutable std::uint64_t evaluations = 0;
    // Scratch over a block of cases: every node's values [node][case], the derivatives of the
    // nodes that depend on a parameter [node][parameter][case] and the partial derivatives of a
    // function. Kept by the thread from one individual to the next: allocating them again for
    // each would cost more than fitting small problems.
    struct Scratch {
        std::vector<double> columns;
        std::vector<double> derivatives;
        std::vector<double> partialX;
        std::vector<double> partialY;
        std::vector<double> linked;    // the model's linked values [case]
        std::vector<double> gradient;  // and their derivatives [parameter][case]
        std::vector<double> errors;    // the linked values whose errors are summed
    };
    static Scratch& scratch() {
        thread_local Scratch buffers;
        return buffers;
    }

    // What a case's residual is multiplied by: the root of its weight, so that the squares sum
    // as the weighted measures sum them.
    double rootWeight(Eigen::Index k) const {
        const std::vector<double>& weights = settings.trainingCases.weights;
        return weights.empty() ? 1.0 : std::sqrt(weights[static_cast<std::size_t>(k)]);
    }

    Model(const Settings& s, std::span<SymbolCode> row, std::span<const SymbolCode> table)
        : settings(s),
          genes(static_cast<std::size_t>(s.genes)),
          parameterOf(static_cast<std::size_t>(s.genes)),
          dependent(static_cast<std::size_t>(s.genes)) {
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
            std::vector<char>& moves = dependent[static_cast<std::size_t>(gene)];
            moves.assign(nodes.symbols.size(), 0);
            for (std::size_t node = nodes.symbols.size(); node-- > 0;) {
                moves[node] = parameter[node] >= 0 ? 1 : 0;
                const auto first = static_cast<std::size_t>(nodes.firstArgument[node]);
                for (std::int32_t a = 0; a < nodes.arity(static_cast<std::int32_t>(node)); ++a) {
                    if (first + static_cast<std::size_t>(a) < moves.size()) moves[node] |= moves[first + static_cast<std::size_t>(a)];
                }
            }
        }
        constants = static_cast<std::int32_t>(cells.size());
        parameters = constants + (s.linearScaling ? 2 : 0);
    }

    // The values of node `node` of a gene on the `count` cases from `start` into its column of
    // `columns` (its arguments' columns computed), with the functions' rules for many cases
    // (the same values as case by case); false where it fails. Its primitive, for a function.
    bool nodeValues(const GeneNodes& nodes, const std::vector<std::int32_t>& parameter, std::size_t node,
                    const double* x, std::size_t start, std::size_t count, std::size_t block, double* columns,
                    const Primitive*& primitive) const {
        static const bool avx2 = bestSimdTarget() == SimdTarget::avx2;
        double* column = columns + node * block;
        const Symbol symbol = nodes.symbols[node];
        primitive = nullptr;
        if (symbol == constantTerminal) {
            const std::int32_t p = parameter[node];
            std::fill(column, column + count, p >= 0 ? x[p] : nodes.constants[node]);
            return true;
        }
        if (const std::int32_t variable = settings.symbols.variableOf(symbol); variable >= 0) {
            for (std::size_t k = 0; k < count; ++k) column[k] = settings.input(static_cast<std::int32_t>(start + k), variable);
            return true;
        }
        primitive = primitiveOf(symbol);
        if (!primitive) return false;
        const auto first = static_cast<std::size_t>(nodes.firstArgument[node]);
        const bool binary = primitive->arity == 2;
        if (first + static_cast<std::size_t>(primitive->arity) > nodes.symbols.size()) return false;
        const double* a = columns + first * block;
        const double* b = binary ? columns + (first + 1) * block : nullptr;
        // The vector rules give every case the scalar rule's value to the last bit.
        const CasesRule rule = avx2 && primitive->applyOnCasesAvx2 ? primitive->applyOnCasesAvx2 : primitive->applyOnCases;
        return rule(a, b, column, static_cast<std::int32_t>(count));
    }

    // The linked values on every case with constants `x` (`out`), node by node over blocks of
    // cases with the functions' rules for many cases (the same values as case by case), and
    // with `gradient` ([parameter][case]) their derivatives by each constant, carried forward
    // through the nodes that depend on one with each function's partial derivatives. False
    // where the model fails on a case.
    bool evaluate(const double* x, double* out, double* gradient) const {
        ++evaluations;
        const auto cases = static_cast<std::size_t>(settings.caseCount);
        const auto width = static_cast<std::size_t>(constants);
        const std::size_t block = std::min(cases, casesPerBlock);
        Scratch& work = scratch();
        std::vector<double>& columns = work.columns;
        std::vector<double>& derivatives = work.derivatives;
        std::vector<double>& partialX = work.partialX;
        std::vector<double>& partialY = work.partialY;
        for (std::size_t start = 0; start < cases; start += block) {
            const std::size_t count = std::min(block, cases - start);
            for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
                const GeneNodes& nodes = genes[static_cast<std::size_t>(gene)];
                const std::vector<std::int32_t>& parameter = parameterOf[static_cast<std::size_t>(gene)];
                const std::vector<char>& moves = dependent[static_cast<std::size_t>(gene)];
                const auto size = static_cast<std::size_t>(nodes.size());
                if (size == 0) return false;
                columns.resize(size * block);
                if (gradient) derivatives.resize(size * width * block);
                const auto derivative = [&](std::size_t node, std::size_t p) {
                    return derivatives.data() + (node * width + p) * block;
                };
                for (std::size_t node = size; node-- > 0;) {
                    const Primitive* primitive = nullptr;
                    if (!nodeValues(nodes, parameter, node, x, start, count, block, columns.data(), primitive)) return false;
                    if (const std::int32_t own = parameter[node]; gradient && own >= 0) {
                        for (std::size_t q = 0; q < width; ++q) {
                            std::fill(derivative(node, q), derivative(node, q) + count, q == static_cast<std::size_t>(own) ? 1.0 : 0.0);
                        }
                    }
                    if (!primitive || !gradient || !moves[node]) continue;
                    const double* column = columns.data() + node * block;
                    const auto first = static_cast<std::size_t>(nodes.firstArgument[node]);
                    const bool binary = primitive->arity == 2;
                    const double* a = columns.data() + first * block;
                    const double* b = binary ? columns.data() + (first + 1) * block : nullptr;
                    partialX.resize(block);
                    partialY.resize(block);
                    for (std::size_t k = 0; k < count; ++k) {
                        const Partials d = primitive->partials(a[k], binary ? b[k] : 0.0, column[k]);
                        partialX[k] = d.dx;
                        partialY[k] = d.dy;
                    }
                    for (std::size_t p = 0; p < width; ++p) {
                        double* to = derivative(node, p);
                        std::fill(to, to + count, 0.0);
                        if (moves[first]) {
                            const double* from = derivative(first, p);
                            for (std::size_t k = 0; k < count; ++k) to[k] += partialX[k] * from[k];
                        }
                        if (binary && moves[first + 1]) {
                            const double* from = derivative(first + 1, p);
                            for (std::size_t k = 0; k < count; ++k) to[k] += partialY[k] * from[k];
                        }
                    }
                }
                // Genes are linked as the evaluation links them.
                double* linked = out + start;
                if (gradient) {
                    for (std::size_t p = 0; p < width; ++p) {
                        double* to = gradient + p * cases + start;
                        const double* from = moves[0] ? derivative(0, p) : nullptr;
                        if (gene == 0 || settings.linkBySum) {
                            for (std::size_t k = 0; k < count; ++k) to[k] = (gene == 0 ? 0.0 : to[k]) + (from ? from[k] : 0.0);
                            continue;
                        }
                        for (std::size_t k = 0; k < count; ++k) {
                            const double value = settings.linking->apply(linked[k], columns[k]).value_or(0.0);
                            const Partials d = settings.linking->partials(linked[k], columns[k], value);
                            to[k] = d.dx * to[k] + d.dy * (from ? from[k] : 0.0);
                        }
                    }
                }
                if (!linkGene(settings, gene, columns.data(), linked, static_cast<std::int32_t>(count))) return false;
            }
        }
        return true;
    }

    // The sum of squared errors of the predictions as scoring makes them (under linear scaling
    // with a and b fitted to the linked values, given in `scaling`), or nothing where the model
    // fails or a prediction is not finite. `values` receives the linked values.
    std::optional<double> squaredError(const double* x, std::vector<double>& values, LinearScaling& scaling) const {
        values.resize(static_cast<std::size_t>(settings.caseCount));
        if (!evaluate(x, values.data(), nullptr)) return std::nullopt;
        scaling = settings.linearScaling ? fitLinearScaling(settings, values.data()) : LinearScaling{};
        double sum = 0;
        for (std::int32_t k = 0; k < settings.caseCount; ++k) {
            const double value = values[static_cast<std::size_t>(k)];
            const double error = (settings.linearScaling ? scaling(value) : value) - settings.target(k);
            sum += settings.trainingCases.weightOf(static_cast<std::size_t>(k)) * (error * error);
        }
        if (!std::isfinite(sum)) return std::nullopt;
        return sum;
    }
};

// The residuals and their Jacobian, as the solver asks for them.
struct Residuals : Eigen::DenseFunctor<double> {
    const Model& model;
    std::vector<double>& linked = Model::scratch().linked;
    std::vector<double>& gradient = Model::scratch().gradient;

    explicit Residuals(const Model& m) : DenseFunctor<double>(m.parameters, m.settings.caseCount), model(m) {
        linked.resize(static_cast<std::size_t>(m.settings.caseCount));
    }

    // prediction - target on each case; every case gets failedResidual where the model cannot be
    // computed, and a case whose prediction is not finite.
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const {
        const Settings& s = model.settings;
        if (!model.evaluate(x.data(), linked.data(), nullptr)) {
            residuals.setConstant(failedResidual);
            return 0;
        }
        for (std::int32_t k = 0; k < s.caseCount; ++k) {
            double prediction = linked[static_cast<std::size_t>(k)];
            if (s.linearScaling) prediction = x[model.constants] + x[model.constants + 1] * prediction;
            const double residual = model.rootWeight(k) * (prediction - s.target(k));
            residuals[k] = std::isfinite(residual) ? residual : failedResidual;
        }
        return 0;
    }

    // The solver asks for the Jacobian only where the residuals were all computed.
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const {
        const Settings& s = model.settings;
        const auto cases = static_cast<std::size_t>(s.caseCount);
        gradient.resize(static_cast<std::size_t>(model.constants) * cases);
        const bool valid = model.evaluate(x.data(), linked.data(), gradient.data());
        const double scale = s.linearScaling ? x[model.constants + 1] : 1.0;
        for (std::int32_t p = 0; p < model.constants; ++p) {
            for (std::size_t k = 0; k < cases; ++k) {
                const double d = valid ? model.rootWeight(static_cast<Eigen::Index>(k)) * scale *
                                             gradient[static_cast<std::size_t>(p) * cases + k]
                                       : 0.0;
                jacobian(static_cast<Eigen::Index>(k), p) = std::isfinite(d) ? d : 0.0;
            }
        }
        if (s.linearScaling) {
            for (std::size_t k = 0; k < cases; ++k) {
                const double root = model.rootWeight(static_cast<Eigen::Index>(k));
                jacobian(static_cast<Eigen::Index>(k), model.constants) = root;
                jacobian(static_cast<Eigen::Index>(k), model.constants + 1) =
                    valid && std::isfinite(linked[k]) ? root * linked[k] : 0.0;
            }
        }
        return 0;
    }
};

// The fewest evaluations worth fitting a model with: its error before, the solver's start, one
// step (derivatives and residuals) and its error after.
constexpr std::uint64_t fewestFitEvaluations = 5;

// Fits the constants of a model of a row, writing the fitted ones into its cells, in at most
// `allowance` evaluations of the model (none when fewer than a fit needs).
Refinement refineModel(const Settings& settings, const Model& model, std::vector<SymbolCode>& table,
                       const std::atomic<bool>* cancelled = nullptr, std::uint64_t allowance = unlimitedEvaluations) {
    Refinement result;
    if (model.constants == 0 || model.parameters > settings.caseCount || allowance < fewestFitEvaluations) {
        return result;
    }
    const std::uint64_t first = model.evaluations;
    Eigen::VectorXd x(model.parameters);
    for (std::int32_t p = 0; p < model.constants; ++p) {
        x[p] = constantOf(settings, table, *model.cells[static_cast<std::size_t>(p)]);
    }
    std::vector<double>& values = Model::scratch().errors;
    LinearScaling scaling;
    const std::optional<double> before = model.squaredError(x.data(), values, scaling);
    if (!before) return result;
    if (settings.linearScaling) {
        x[model.constants] = scaling.a;
        x[model.constants + 1] = scaling.b;
    }
    result.parameters = model.parameters;
    result.before = result.after = *before;

    Residuals residuals(model);
    Eigen::LevenbergMarquardt<Residuals> solver(residuals);
    // Each step evaluates one Jacobian and the residuals once or a few times.
    const Eigen::Index mostResiduals = 4 * settings.fitIterations + 1;
    solver.setMaxfev(mostResiduals);
    Eigen::VectorXd fitted = x;
    if (solver.minimizeInit(fitted) == Eigen::LevenbergMarquardtSpace::ImproperInputParameters) return result;
    for (std::int32_t step = 0; step < settings.fitIterations; ++step) {
        // A stop asked for ends the fit between steps (one step on many cases can take long).
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return result;
        if (allowance != unlimitedEvaluations) {
            // A step takes the derivatives once and the residuals once or more; the error after
            // the fit takes one more. The solver stops a step once the residuals would go past.
            const std::uint64_t left = allowance - (model.evaluations - first);
            if (left < 3) break;
            solver.setMaxfev(std::min<Eigen::Index>(mostResiduals, solver.nfev() + static_cast<Eigen::Index>(left - 2)));
        }
        if (solver.minimizeOneStep(fitted) != Eigen::LevenbergMarquardtSpace::Running) break;
    }
    if (!fitted.allFinite()) return result;
    const std::optional<double> after = model.squaredError(fitted.data(), values, scaling);
    if (!after || !(*after < *before)) return result;
    for (std::int32_t p = 0; p < model.constants; ++p) {
        if (fitted[p] == x[p]) continue;
        *model.cells[static_cast<std::size_t>(p)] = appendConstant(settings, table, fitted[p]);
    }
    result.after = *after;
    result.changed = true;
    return result;
}

// What fitting a model depends on: its genes' nodes, the parameter each constant terminal is,
// and the parameters' values.
void modelKey(const Settings& settings, const Model& model, std::span<const SymbolCode> table, std::string& key) {
    key.clear();
    for (std::size_t gene = 0; gene < model.genes.size(); ++gene) {
        const std::vector<Symbol>& symbols = model.genes[gene].symbols;
        key.append(symbols.begin(), symbols.end());
        key.push_back('\0');
        for (const std::int32_t parameter : model.parameterOf[gene]) {
            if (parameter >= 0) key.push_back(static_cast<char>(parameter));
        }
        key.push_back('\0');
    }
    for (SymbolCode* cell : model.cells) {
        const double value = constantOf(settings, table, *cell);
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        key.append(bytes, sizeof value);
    }
}

}  // namespace

Refinement refineRow(const Settings& settings, std::span<SymbolCode> row, std::vector<SymbolCode>& table,
                      std::uint64_t allowance) {
    const Model model(settings, row, table);
    Refinement result = refineModel(settings, model, table, nullptr, allowance);
    result.evaluations = model.evaluations;
    return result;
}

std::uint64_t refineConstants(const Settings& settings, Population& population, const std::atomic<bool>* cancelled,
                              std::uint64_t allowance) {
    std::uint64_t used = 0;
    compactConstants(settings, population);
    // Selection copies individuals: a model met again in the generation takes the constants
    // its first copy was given (the same values, fitted from the same start).
    std::unordered_map<std::string, std::vector<SymbolCode>> fitted;
    std::string key;
    for (std::int32_t individual = 0; individual < population.rows; ++individual) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) return used;
        const Model model(settings, population.codeRow(individual), population.refined);
        if (model.constants == 0) continue;
        modelKey(settings, model, population.refined, key);
        if (const auto found = fitted.find(key); found != fitted.end()) {
            for (std::size_t p = 0; p < model.cells.size(); ++p) *model.cells[p] = found->second[p];
            continue;
        }
        // Once what is left of the allowance cannot pay for a fit, the rest keep their constants.
        const std::uint64_t left = allowance == unlimitedEvaluations ? unlimitedEvaluations : allowance - used;
        refineModel(settings, model, population.refined, cancelled, left);
        used += model.evaluations;
        std::vector<SymbolCode>& codes = fitted[key];
        for (SymbolCode* cell : model.cells) codes.push_back(*cell);
    }
    return used;
}

}  // namespace gep
