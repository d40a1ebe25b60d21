#include "evolution/refine.hpp"

#include <algorithm>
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
#include "expression/vector_math.hpp"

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
    // For the normal solver: the parameters each node depends on, in increasing order, as a
    // stretch [first, first + count) of `parameters` (one pool per gene); for each entry the
    // entry of the same parameter among its first and second arguments' (-1 where it has none).
    struct DependentParameters {
        std::vector<std::int32_t> first, count;  // [node]
        std::vector<std::int32_t> parameters, fromFirst, fromSecond;
    };
    std::vector<DependentParameters> dependsOn;  // [gene]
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
        std::vector<std::int32_t> rootEntry;  // a gene's root entry of each parameter
        std::vector<const double*> at;        // where each node's values are
    };
    static Scratch& scratch() {
        thread_local Scratch buffers;
        return buffers;
    }
    // Makes `buffer` hold at least `size` values: only grown, since shrinking and growing again
    // would clear the room each time.
    static void atLeast(std::vector<double>& buffer, std::size_t size) {
        if (buffer.size() < size) buffer.resize(size);
    }

    // What a case's residual is multiplied by: the root of its weight, so that the squares sum
    // as the weighted measures sum them.
    double rootWeight(Eigen::Index k) const {
        const std::vector<double>& weights = settings.trainingCases.weights;
        return weights.empty() ? 1.0 : std::sqrt(weights[static_cast<std::size_t>(k)]);
    }

    Model(const Settings& s, std::span<SymbolCode> row, std::span<const double> table)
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
        if (s.normalSolver) {
            for (std::int32_t gene = 0; gene < s.genes; ++gene) dependsOn.push_back(dependentParameters(gene));
        }
    }

    // Each node's parameters, from the last node (the leaves) to the first.
    DependentParameters dependentParameters(std::int32_t gene) const {
        const GeneNodes& nodes = genes[static_cast<std::size_t>(gene)];
        const std::vector<std::int32_t>& parameter = parameterOf[static_cast<std::size_t>(gene)];
        const std::size_t size = nodes.symbols.size();
        DependentParameters d;
        d.first.assign(size, 0);
        d.count.assign(size, 0);
        std::vector<std::vector<std::int32_t>> of(size);
        for (std::size_t node = size; node-- > 0;) {
            if (parameter[node] >= 0) of[node].push_back(parameter[node]);
            const auto firstArgument = static_cast<std::size_t>(nodes.firstArgument[node]);
            for (std::int32_t a = 0; a < nodes.arity(static_cast<std::int32_t>(node)); ++a) {
                if (firstArgument + static_cast<std::size_t>(a) >= size) continue;
                for (const std::int32_t p : of[firstArgument + static_cast<std::size_t>(a)]) of[node].push_back(p);
            }
            std::sort(of[node].begin(), of[node].end());
            of[node].erase(std::unique(of[node].begin(), of[node].end()), of[node].end());
        }
        const auto entry = [&](std::size_t node, std::int32_t p) {
            if (node >= size) return -1;
            const std::vector<std::int32_t>& list = of[node];
            const auto found = std::lower_bound(list.begin(), list.end(), p);
            return found != list.end() && *found == p ? d.first[node] + static_cast<std::int32_t>(found - list.begin()) : -1;
        };
        for (std::size_t node = size; node-- > 0;) {
            d.first[node] = static_cast<std::int32_t>(d.parameters.size());
            d.count[node] = static_cast<std::int32_t>(of[node].size());
            d.parameters.insert(d.parameters.end(), of[node].begin(), of[node].end());
        }
        d.fromFirst.assign(d.parameters.size(), -1);
        d.fromSecond.assign(d.parameters.size(), -1);
        for (std::size_t node = 0; node < size; ++node) {
            const auto firstArgument = static_cast<std::size_t>(nodes.firstArgument[node]);
            const std::int32_t arity = nodes.arity(static_cast<std::int32_t>(node));
            for (std::int32_t i = 0; i < d.count[node]; ++i) {
                const auto j = static_cast<std::size_t>(d.first[node] + i);
                if (arity >= 1) d.fromFirst[j] = entry(firstArgument, d.parameters[j]);
                if (arity >= 2) d.fromSecond[j] = entry(firstArgument + 1, d.parameters[j]);
            }
        }
        return d;
    }

    // The values of node `node` of a gene on the `count` cases from `start` into its column of
    // `columns` (its arguments' columns computed), with the functions' rules for many cases
    // (the same values as case by case); false where it fails. Its primitive, for a function.
    //
    // With `at` (each node's values, by node), a variable's values are not copied: `at` points at
    // them in the inputs, and a function reads its arguments where `at` points.
    bool nodeValues(const GeneNodes& nodes, const std::vector<std::int32_t>& parameter, std::size_t node,
                    const double* x, std::size_t start, std::size_t count, std::size_t block, double* columns,
                    const Primitive*& primitive, const double** at = nullptr) const {
        static const SimdTarget target = bestSimdTarget();
        double* column = columns + node * block;
        const Symbol symbol = nodes.symbols[node];
        primitive = nullptr;
        if (symbol == constantTerminal) {
            const std::int32_t p = parameter[node];
            std::fill(column, column + count, p >= 0 ? x[p] : nodes.constants[node]);
            if (at) at[node] = column;
            return true;
        }
        if (const std::int32_t variable = settings.symbols.variableOf(symbol); variable >= 0) {
            const double* inputs = settings.inputColumns.data() + static_cast<std::size_t>(variable) * static_cast<std::size_t>(settings.caseCount) + start;
            if (at) at[node] = inputs;
            else std::copy(inputs, inputs + count, column);
            return true;
        }
        primitive = primitiveOf(symbol);
        if (!primitive) return false;
        const auto first = static_cast<std::size_t>(nodes.firstArgument[node]);
        const bool binary = primitive->arity == 2;
        if (first + static_cast<std::size_t>(primitive->arity) > nodes.symbols.size()) return false;
        const double* a = at ? at[first] : columns + first * block;
        const double* b = !binary ? nullptr : at ? at[first + 1] : columns + (first + 1) * block;
        if (at) at[node] = column;
        // The functions' rules as scoring takes them (under scoring by error, the vector math
        // library's first).
        const CasesRule rule = casesRuleOf(*primitive, target, settings.scoreByError ? vectorRuleOf : nullptr);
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
                atLeast(columns, size * block);
                if (gradient) atLeast(derivatives, size * width * block);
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
                    atLeast(partialX, block);
                    atLeast(partialY, block);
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
                        linkDerivative(gene, linked, columns.data(), moves[0] ? derivative(0, p) : nullptr,
                                       gradient + p * cases + start, count);
                    }
                }
                if (!linkGene(settings, gene, columns.data(), linked, static_cast<std::int32_t>(count))) return false;
            }
        }
        return true;
    }

    // Links gene `gene`'s derivative by a parameter (`from`, its root's: none where the root does
    // not depend on it) into the linked values' (`to`), as the genes' values are linked: `linked`
    // holds the genes before it linked, `root` the gene's values.
    void linkDerivative(std::int32_t gene, const double* linked, const double* root, const double* from, double* to,
                        std::size_t count) const {
        if (gene == 0 || settings.linkBySum) {
            // Each case of which there is to add has its own loop, so that the loops vectorise.
            if (gene == 0 && from) for (std::size_t k = 0; k < count; ++k) to[k] = 0.0 + from[k];
            else if (gene == 0) std::fill(to, to + count, 0.0);
            else if (from) for (std::size_t k = 0; k < count; ++k) to[k] += from[k];
            return;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const double value = settings.linking->apply(linked[k], root[k]).value_or(0.0);
            const Partials d = settings.linking->partials(linked[k], root[k], value);
            to[k] = d.dx * to[k] + d.dy * (from ? from[k] : 0.0);
        }
    }

    // The same values, and with `gradient` their derivatives by each constant, carrying for each
    // node only the derivatives of the parameters it depends on (the normal solver's way): the
    // arithmetic functions by their partial derivatives written out, the others by their rules.
    // Values and derivatives together count as two evaluations, values alone as one.
    bool evaluateDependent(const double* x, double* out, double* gradient) const {
        evaluations += gradient ? 2 : 1;
        const auto cases = static_cast<std::size_t>(settings.caseCount);
        const auto width = static_cast<std::size_t>(constants);
        const std::size_t block = std::min(cases, casesPerBlock);
        Scratch& work = scratch();
        std::vector<double>& columns = work.columns;
        std::vector<double>& derivatives = work.derivatives;
        std::vector<double>& partialX = work.partialX;
        std::vector<double>& partialY = work.partialY;
        std::vector<std::int32_t>& rootEntry = work.rootEntry;
        std::vector<const double*>& at = work.at;
        rootEntry.resize(width);
        for (std::size_t start = 0; start < cases; start += block) {
            const std::size_t count = std::min(block, cases - start);
            for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
                const GeneNodes& nodes = genes[static_cast<std::size_t>(gene)];
                const std::vector<std::int32_t>& parameter = parameterOf[static_cast<std::size_t>(gene)];
                const DependentParameters& depends = dependsOn[static_cast<std::size_t>(gene)];
                const auto size = static_cast<std::size_t>(nodes.size());
                if (size == 0) return false;
                atLeast(columns, size * block);
                if (gradient) atLeast(derivatives, depends.parameters.size() * block);
                at.resize(size);
                const auto entry = [&](std::int32_t j) { return derivatives.data() + static_cast<std::size_t>(j) * block; };
                for (std::size_t node = size; node-- > 0;) {
                    const Primitive* primitive = nullptr;
                    if (!nodeValues(nodes, parameter, node, x, start, count, block, columns.data(), primitive, at.data())) {
                        return false;
                    }
                    const std::int32_t first = depends.first[node];
                    const std::int32_t last = first + depends.count[node];
                    if (!gradient || first == last) continue;
                    if (!primitive) {  // a constant that is a parameter
                        std::fill(entry(first), entry(first) + count, 1.0);
                        continue;
                    }
                    const double* value = at[node];
                    const auto argument = static_cast<std::size_t>(nodes.firstArgument[node]);
                    const double* a = at[argument];
                    const double* b = primitive->arity == 2 ? at[argument + 1] : nullptr;
                    const Algebra algebra = primitive->algebra;
                    const bool written = algebra == Algebra::sum || algebra == Algebra::difference ||
                                         algebra == Algebra::product || algebra == Algebra::quotient;
                    if (!written && !vectorPartial(algebra, a, value, count)) {
                        atLeast(partialX, block);
                        atLeast(partialY, block);
                        for (std::size_t k = 0; k < count; ++k) {
                            const Partials d = primitive->partials(a[k], b ? b[k] : 0.0, value[k]);
                            partialX[k] = d.dx;
                            partialY[k] = d.dy;
                        }
                    }
                    for (std::int32_t j = first; j < last; ++j) {
                        double* to = entry(j);
                        const std::int32_t fromA = depends.fromFirst[static_cast<std::size_t>(j)];
                        const std::int32_t fromB = depends.fromSecond[static_cast<std::size_t>(j)];
                        const double* da = fromA >= 0 ? entry(fromA) : nullptr;
                        const double* db = fromB >= 0 ? entry(fromB) : nullptr;
                        carryDerivative(algebra, written, a, b, value, da, db, partialX.data(), partialY.data(), to, count);
                    }
                }
                double* linked = out + start;
                if (at[0] != columns.data()) std::copy(at[0], at[0] + count, columns.data());  // a variable's
                if (gradient) {
                    std::fill(rootEntry.begin(), rootEntry.end(), -1);
                    for (std::int32_t j = depends.first[0]; j < depends.first[0] + depends.count[0]; ++j) {
                        rootEntry[static_cast<std::size_t>(depends.parameters[static_cast<std::size_t>(j)])] = j;
                    }
                    for (std::size_t p = 0; p < width; ++p) {
                        linkDerivative(gene, linked, columns.data(), rootEntry[p] >= 0 ? entry(rootEntry[p]) : nullptr,
                                       gradient + p * cases + start, count);
                    }
                }
                if (!linkGene(settings, gene, columns.data(), linked, static_cast<std::int32_t>(count))) return false;
            }
        }
        return true;
    }

    // Under scoring by error, the partial derivative of a function of one argument whose values
    // come from the vector math library, over the cases at once: the cosine of sine's argument,
    // minus the sine of cosine's, exp's own value, one over log's argument. False, having done
    // nothing, for any other function.
    bool vectorPartial(Algebra algebra, const double* a, const double* value, std::size_t count) const {
        if (!settings.scoreByError || !vectorRuleOf('S')) return false;
        Scratch& work = scratch();
        work.partialX.resize(std::max(work.partialX.size(), count));
        double* to = work.partialX.data();
        const auto cases = static_cast<std::int32_t>(count);
        switch (algebra) {
            case Algebra::sine: vectorRuleOf('C')(a, nullptr, to, cases); return true;
            case Algebra::cosine:
                vectorRuleOf('S')(a, nullptr, to, cases);
                for (std::size_t k = 0; k < count; ++k) to[k] = -to[k];
                return true;
            case Algebra::exponential: std::copy(value, value + count, to); return true;
            case Algebra::logarithm:
                for (std::size_t k = 0; k < count; ++k) to[k] = 1 / a[k];
                return true;
            default: return false;
        }
    }

    // One derivative of a node from its arguments' (da, db: none where an argument does not
    // depend on the parameter), by the chain rule; each case of which argument depends on it has
    // its own loop, so that the loops vectorise.
    GEP_AVX2_CLONES static void carryDerivative(Algebra algebra, bool written, const double* a, const double* b, const double* value,
                                const double* da, const double* db, const double* partialX, const double* partialY,
                                double* __restrict to, std::size_t count) {
        const auto each = [&](auto&& rule) {
            for (std::size_t k = 0; k < count; ++k) to[k] = rule(k);
        };
        if (!written) {
            if (da && db) each([&](std::size_t k) { return partialX[k] * da[k] + partialY[k] * db[k]; });
            else if (da) each([&](std::size_t k) { return partialX[k] * da[k]; });
            else each([&](std::size_t k) { return partialY[k] * db[k]; });
            return;
        }
        switch (algebra) {
            case Algebra::sum:
                if (da && db) each([&](std::size_t k) { return da[k] + db[k]; });
                else if (da) each([&](std::size_t k) { return da[k]; });
                else each([&](std::size_t k) { return db[k]; });
                return;
            case Algebra::difference:
                if (da && db) each([&](std::size_t k) { return da[k] - db[k]; });
                else if (da) each([&](std::size_t k) { return da[k]; });
                else each([&](std::size_t k) { return -db[k]; });
                return;
            case Algebra::product:
                if (da && db) each([&](std::size_t k) { return b[k] * da[k] + a[k] * db[k]; });
                else if (da) each([&](std::size_t k) { return b[k] * da[k]; });
                else each([&](std::size_t k) { return a[k] * db[k]; });
                return;
            default:  // quotient: 1 / y and -(x / y) / y
                if (da && db) each([&](std::size_t k) { return da[k] / b[k] - value[k] / b[k] * db[k]; });
                else if (da) each([&](std::size_t k) { return da[k] / b[k]; });
                else each([&](std::size_t k) { return -(value[k] / b[k] * db[k]); });
                return;
        }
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

// The fitted constants replace those of the model's cells (`x`) when every prediction with them
// is finite and their sum of squared errors as scoring makes them is below the one before.
Refinement& writeBack(const Settings& settings, const Model& model, std::vector<double>& table,
                      const Eigen::VectorXd& x, const Eigen::VectorXd& fitted, Refinement& result) {
    if (!fitted.allFinite()) return result;
    LinearScaling scaling;
    const std::optional<double> after = model.squaredError(fitted.data(), Model::scratch().errors, scaling);
    if (!after || !(*after < result.before)) return result;
    for (std::int32_t p = 0; p < model.constants; ++p) {
        if (fitted[p] == x[p]) continue;
        *model.cells[static_cast<std::size_t>(p)] = appendConstant(settings, table, fitted[p]);
    }
    result.after = *after;
    result.changed = true;
    return result;
}

// The normal solver's residuals and Jacobian at `x`, kept from one individual to the next.
struct NormalSystem {
    std::vector<double> residuals;  // [case]
    std::vector<double> jacobian;   // [parameter][case]
    std::vector<double> linked;
    std::vector<double> gradient;   // [constant][case]

    // The residuals (root weight x (prediction - target)) and their derivatives; false where the
    // model fails or a prediction is not finite. A derivative that is not finite counts as 0.
    bool evaluate(const Model& model, const double* x) {
        const Settings& s = model.settings;
        const auto cases = static_cast<std::size_t>(s.caseCount);
        residuals.resize(cases);
        linked.resize(cases);
        jacobian.resize(static_cast<std::size_t>(model.parameters) * cases);
        gradient.resize(static_cast<std::size_t>(model.constants) * cases);
        if (!model.evaluateDependent(x, linked.data(), gradient.data())) return false;
        const double scale = s.linearScaling ? x[model.constants + 1] : 1.0;
        const bool weighted = !s.trainingCases.weights.empty();
        const auto root = [&](std::size_t k) { return weighted ? model.rootWeight(static_cast<Eigen::Index>(k)) : 1.0; };
        bool finite = true;
        for (std::size_t k = 0; k < cases; ++k) {
            const double prediction = s.linearScaling ? x[model.constants] + scale * linked[k] : linked[k];
            residuals[k] = root(k) * (prediction - s.target(static_cast<std::int32_t>(k)));
            finite = finite && std::isfinite(residuals[k]);
        }
        if (!finite) return false;
        // Column by column, as they are held.
        for (std::int32_t p = 0; p < model.constants; ++p) {
            double* column = jacobian.data() + static_cast<std::size_t>(p) * cases;
            const double* from = gradient.data() + static_cast<std::size_t>(p) * cases;
            for (std::size_t k = 0; k < cases; ++k) {
                const double d = root(k) * scale * from[k];
                column[k] = std::isfinite(d) ? d : 0.0;
            }
        }
        if (s.linearScaling) {
            double* offset = jacobian.data() + static_cast<std::size_t>(model.constants) * cases;
            double* slope = offset + cases;
            for (std::size_t k = 0; k < cases; ++k) {
                offset[k] = root(k);
                slope[k] = root(k) * linked[k];
            }
        }
        return true;
    }

    // |r|², J^T J and J^T r, by Eigen's vectorised dot products.
    double normalEquations(std::int32_t parameters, Eigen::MatrixXd& normal, Eigen::VectorXd& gradientOfError) const {
        const auto cases = static_cast<Eigen::Index>(residuals.size());
        const Eigen::Map<const Eigen::MatrixXd> j(jacobian.data(), cases, parameters);
        const Eigen::Map<const Eigen::VectorXd> r(residuals.data(), cases);
        for (Eigen::Index a = 0; a < parameters; ++a) {
            for (Eigen::Index b = 0; b <= a; ++b) normal(a, b) = normal(b, a) = j.col(a).dot(j.col(b));
            gradientOfError[a] = j.col(a).dot(r);
        }
        return r.squaredNorm();
    }
};

// The linear algebra of the normal solver, kept with its sizes from one individual to the next.
struct NormalWork {
    NormalSystem current, trial;
    Eigen::MatrixXd normal, damped;
    Eigen::VectorXd gradient, step, scaling, x, tried;
    Eigen::LLT<Eigen::MatrixXd> cholesky;  // its storage takes the size of the first matrix it factorises

    void size(std::int32_t parameters) {
        if (normal.rows() == parameters) return;
        normal.resize(parameters, parameters);
        damped.resize(parameters, parameters);
        gradient.resize(parameters);
        step.resize(parameters);
        scaling.resize(parameters);
        x.resize(parameters);
        tried.resize(parameters);
    }
    static NormalWork& ofThread() {
        thread_local NormalWork work;
        return work;
    }
};

// Levenberg-Marquardt on the normal equations: each step solves (J^T J + mu D) h = -J^T r, D the
// largest diagonal of J^T J so far (Marquardt's scaling, so that the units of the parameters do
// not matter), by
// Cholesky's factorisation, or by QR when that fails; the trial point's residuals and Jacobian
// come from one evaluation, and a step is taken when it lowers the sum of squares. mu follows
// Nielsen's rule: times max(1/3, 1 - (2 rho - 1)^3) after a step taken (rho the reduction over
// the one the linear model predicted), times 2, 4, 8, ... after steps refused. At most
// `fitIterations` steps; it ends early when a step no longer moves x or lowers the squares.
// Returns the fitted parameters in `fitted`; false when the start cannot be evaluated.
bool solveByNormalEquations(const Settings& settings, const Model& model, Eigen::VectorXd& fitted,
                            const std::atomic<bool>* cancelled, std::uint64_t allowance, std::uint64_t first) {
    const std::int32_t n = model.parameters;
    NormalWork& work = NormalWork::ofThread();
    work.size(n);
    work.x = fitted;
    if (!work.current.evaluate(model, work.x.data())) return false;
    double squares = work.current.normalEquations(n, work.normal, work.gradient);
    // Each parameter's scale is the largest diagonal entry it has had (1 for a column that has
    // been 0), as MINPACK keeps it: what a parameter's unit changes, it changes in proportion.
    for (std::int32_t p = 0; p < n; ++p) work.scaling[p] = work.normal(p, p) > 0 ? work.normal(p, p) : 1.0;
    const auto scale = [&] {
        for (std::int32_t p = 0; p < n; ++p) work.scaling[p] = std::max(work.scaling[p], work.normal(p, p));
    };
    double mu = 1e-3;
    double growth = 2;
    for (std::int32_t step = 0; step < settings.fitIterations && squares > 0; ++step) {
        if (cancelled && cancelled->load(std::memory_order_relaxed)) break;
        // A step costs two evaluations (values and derivatives) and leaves one for the error after.
        if (allowance != unlimitedEvaluations && allowance - (model.evaluations - first) < 3) break;
        work.damped = work.normal;
        work.damped.diagonal() += mu * work.scaling;
        work.cholesky.compute(work.damped);
        if (work.cholesky.info() == Eigen::Success) {
            work.step = work.cholesky.solve(-work.gradient);
        } else {
            work.step = work.damped.colPivHouseholderQr().solve(-work.gradient);
        }
        if (!work.step.allFinite()) break;
        // Each parameter on its own scale (a and b of linear scaling take the targets' unit).
        if ((work.step.array().abs() <= 1e-15 * work.x.array().abs()).all()) break;
        work.tried = work.x + work.step;
        const bool evaluated = work.trial.evaluate(model, work.tried.data());
        const double trialSquares =
            evaluated ? Eigen::Map<const Eigen::VectorXd>(work.trial.residuals.data(),
                                                          static_cast<Eigen::Index>(work.trial.residuals.size()))
                            .squaredNorm()
                      : 0.0;
        const double predicted = work.step.dot(mu * work.scaling.cwiseProduct(work.step) - work.gradient);
        if (evaluated && std::isfinite(trialSquares) && trialSquares < squares && predicted > 0) {
            const double rho = (squares - trialSquares) / predicted;
            const double reduction = squares - trialSquares;
            std::swap(work.current, work.trial);
            work.x = work.tried;
            squares = work.current.normalEquations(n, work.normal, work.gradient);
            scale();
            mu *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
            growth = 2;
            if (reduction <= 1e-15 * (squares + reduction)) break;
        } else {
            mu *= growth;
            growth *= 2;
            if (!(mu < 1e300)) break;
        }
    }
    fitted = work.x;
    return true;
}

// Fits the constants of a model of a row, writing the fitted ones into its cells, in at most
// `allowance` evaluations of the model (none when fewer than a fit needs).
Refinement refineModel(const Settings& settings, const Model& model, std::vector<double>& table,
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
    Eigen::VectorXd fitted = x;
    if (settings.normalSolver) {
        if (!solveByNormalEquations(settings, model, fitted, cancelled, allowance, first)) return result;
        return writeBack(settings, model, table, x, fitted, result);
    }

    Residuals residuals(model);
    Eigen::LevenbergMarquardt<Residuals> solver(residuals);
    // Each step evaluates one Jacobian and the residuals once or a few times.
    const Eigen::Index mostResiduals = 4 * settings.fitIterations + 1;
    solver.setMaxfev(mostResiduals);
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
    return writeBack(settings, model, table, x, fitted, result);
}

// What fitting a model depends on: its genes' nodes, the parameter each constant terminal is,
// and the parameters' values.
void modelKey(const Settings& settings, const Model& model, std::span<const double> table, std::string& key) {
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

ModelDerivatives modelDerivatives(const Settings& settings, std::span<SymbolCode> row,
                                  std::span<const double> table, bool dependent, std::span<const double> at) {
    Settings own = settings;
    own.normalSolver = dependent;
    const Model model(own, row, table);
    ModelDerivatives result;
    for (std::int32_t p = 0; p < model.constants; ++p) {
        result.constants.push_back(at.empty() ? constantOf(settings, table, *model.cells[static_cast<std::size_t>(p)])
                                              : at[static_cast<std::size_t>(p)]);
    }
    const auto cases = static_cast<std::size_t>(settings.caseCount);
    result.values.resize(cases);
    result.gradient.resize(static_cast<std::size_t>(model.constants) * cases);
    result.evaluated = dependent ? model.evaluateDependent(result.constants.data(), result.values.data(), result.gradient.data())
                                 : model.evaluate(result.constants.data(), result.values.data(), result.gradient.data());
    return result;
}

Refinement refineRow(const Settings& settings, std::span<SymbolCode> row, std::vector<double>& table,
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
