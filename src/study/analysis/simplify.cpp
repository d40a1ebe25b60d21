#include "study/analysis/simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "evolution/refine.hpp"
#include "expression/gene_nodes.hpp"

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

// One gene's expression as a tree, its nodes breadth first as the gene reads them: each node's
// code, its children, and for a constant terminal the slot of its constant (its Dc cell).
struct CodeTree {
    std::vector<SymbolCode> code;
    std::vector<std::vector<std::int32_t>> children;
    std::vector<SymbolCode> slot;
};

CodeTree readTree(const Settings& settings, const SymbolCode* gene, std::span<const double> table) {
    GeneNodes nodes;
    readGeneNodes(settings, gene, table, nodes);
    CodeTree tree;
    std::int32_t constants = 0;
    for (std::int32_t node = 0; node < nodes.size(); ++node) {
        tree.code.push_back(gene[node]);  // a gene's nodes are its positions, breadth first
        tree.children.emplace_back();
        for (std::int32_t k = 0; k < nodes.arity(node); ++k) {
            tree.children.back().push_back(nodes.firstArgument[static_cast<std::size_t>(node)] + k);
        }
        // The k-th constant terminal reads the k-th Dc cell, as readGeneConstants does.
        const bool constant = settings.constants > 0 && nodes.symbols[static_cast<std::size_t>(node)] == constantTerminal &&
                              constants < settings.dcLength;
        tree.slot.push_back(constant ? gene[settings.expressionLength + constants++] : -1);
    }
    return tree;
}

// The tree with the subtree at `node` replaced by the subtree at `by` (a node below it), or by a
// constant terminal of slot `slot` when `by` is -1.
CodeTree replaced(const CodeTree& tree, std::int32_t node, std::int32_t by, SymbolCode constantCode, SymbolCode slot) {
    CodeTree result;
    const std::function<std::int32_t(std::int32_t)> copy = [&](std::int32_t from) -> std::int32_t {
        const auto at = static_cast<std::int32_t>(result.code.size());
        if (from == node && by < 0) {
            result.code.push_back(constantCode);
            result.children.emplace_back();
            result.slot.push_back(slot);
            return at;
        }
        const std::int32_t source = from == node ? by : from;
        result.code.push_back(tree.code[static_cast<std::size_t>(source)]);
        result.slot.push_back(tree.slot[static_cast<std::size_t>(source)]);
        result.children.emplace_back();
        for (const std::int32_t child : tree.children[static_cast<std::size_t>(source)]) {
            const std::int32_t copied = copy(child);
            result.children[static_cast<std::size_t>(at)].push_back(copied);
        }
        return at;
    };
    copy(0);
    return result;
}

// Writes a tree into a gene breadth first, its constant terminals' slots into the Dc cells in
// the order they are read; false, leaving the gene as it was, when it does not fit the head and
// tail (a function beyond the head).
bool writeTree(const Settings& settings, const CodeTree& tree, SymbolCode* gene) {
    std::vector<std::int32_t> order = {0};
    for (std::size_t k = 0; k < order.size(); ++k) {
        for (const std::int32_t child : tree.children[static_cast<std::size_t>(order[k])]) order.push_back(child);
    }
    if (static_cast<std::int32_t>(order.size()) > settings.expressionLength) return false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (!tree.children[static_cast<std::size_t>(order[k])].empty() && static_cast<std::int32_t>(k) >= settings.head) {
            return false;
        }
    }
    // Positions past the expression hold a terminal, as a tail must.
    const SymbolCode filler = static_cast<SymbolCode>(settings.symbols.functions + 1);
    std::int32_t constants = 0;
    for (std::int32_t position = 0; position < settings.expressionLength; ++position) {
        const auto k = static_cast<std::size_t>(position);
        gene[position] = k < order.size() ? tree.code[static_cast<std::size_t>(order[k])] : filler;
        if (k < order.size() && tree.slot[static_cast<std::size_t>(order[k])] >= 0 && constants < settings.dcLength) {
            gene[settings.expressionLength + constants++] = tree.slot[static_cast<std::size_t>(order[k])];
        }
    }
    return true;
}

// The nodes of the subtree at `node`.
std::int32_t subtreeSize(const CodeTree& tree, std::int32_t node) {
    std::int32_t size = 1;
    for (const std::int32_t child : tree.children[static_cast<std::size_t>(node)]) size += subtreeSize(tree, child);
    return size;
}

// Marks the nodes of the subtree at `node`.
void markSubtree(const CodeTree& tree, std::int32_t node, std::vector<bool>& marked) {
    marked[static_cast<std::size_t>(node)] = true;
    for (const std::int32_t child : tree.children[static_cast<std::size_t>(node)]) markSubtree(tree, child, marked);
}

// A constant slot of the gene that no constant terminal outside the subtree at `node` reads (the
// subtree's own are free once it is replaced), or -1.
SymbolCode freeSlot(const Settings& settings, const CodeTree& tree, std::int32_t node) {
    std::vector<bool> inside(tree.code.size(), false);
    markSubtree(tree, node, inside);
    for (SymbolCode slot = 0; slot < settings.constants; ++slot) {
        bool used = false;
        for (std::size_t k = 0; k < tree.code.size() && !used; ++k) used = !inside[k] && tree.slot[k] == slot;
        if (!used) return slot;
    }
    return -1;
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
    // How a trial is scaled: under linear scaling, by a and b fitted again for it.
    const std::optional<LinearScaling> refit = std::nullopt;
    const std::optional<LinearScaling> trialScaling = settings.linearScaling ? refit : scaling;
    Chromosome& chromosome = simplified.model;
    // A constant cell given a value of its own (the table compacted at the end).
    const auto cellOf = [&](std::int32_t gene, std::int32_t c) {
        return static_cast<std::size_t>(gene * settings.geneLength + settings.constantsStart() + c);
    };
    const auto setConstant = [&](Chromosome& row, std::size_t cell, double value) {
        row.constants.push_back(value);
        row.codes[cell] = static_cast<SymbolCode>(settings.constantBound + static_cast<SymbolCode>(row.constants.size()));
    };
    // Subtrees the data cannot see: a function replaced by one of its arguments, or by a constant
    // (fitted again, with the other constants), the largest cuts first, until none serves.
    // Constants take any value only where they are fitted (off the grid); on a grid they stay.
    const SymbolCode constantCode = settings.fitConstants ? symbolToCode(settings.symbols, constantTerminal) : 0;
    for (bool cut = true; cut;) {
        cut = false;
        for (std::int32_t gene = 0; gene < settings.genes && !cut; ++gene) {
            SymbolCode* const codes = chromosome.codes.data() + gene * settings.geneLength;
            const CodeTree tree = readTree(settings, codes, chromosome.constants);
            struct Move {
                std::int32_t node, by, removed;
            };
            std::vector<Move> moves;
            for (std::int32_t node = 0; node < static_cast<std::int32_t>(tree.code.size()); ++node) {
                const auto& children = tree.children[static_cast<std::size_t>(node)];
                // A variable whose term the data cannot see becomes a constant (as a whole gene, a
                // term of the sum that a and b take up).
                if (children.empty()) {
                    if (constantCode != 0 && tree.code[static_cast<std::size_t>(node)] != constantCode &&
                        freeSlot(settings, tree, node) >= 0) {
                        moves.push_back({node, -1, 0});
                    }
                    continue;
                }
                const std::int32_t size = subtreeSize(tree, node);
                if (constantCode != 0 && freeSlot(settings, tree, node) >= 0) moves.push_back({node, -1, size - 1});
                for (const std::int32_t child : children) moves.push_back({node, child, size - subtreeSize(tree, child)});
            }
            std::stable_sort(moves.begin(), moves.end(), [](const Move& x, const Move& y) { return x.removed > y.removed; });
            for (const Move& move : moves) {
                const SymbolCode slot = move.by < 0 ? freeSlot(settings, tree, move.node) : -1;
                Chromosome trial = chromosome;
                SymbolCode* const trialGene = trial.codes.data() + gene * settings.geneLength;
                if (!writeTree(settings, replaced(tree, move.node, move.by, constantCode, slot), trialGene)) continue;
                // The new constant starts at 1 and is fitted with the others.
                if (slot >= 0) setConstant(trial, cellOf(gene, slot), 1.0);
                if (settings.fitConstants) {
                    simplified.evaluations += refineRow(settings, trial.codes, trial.constants).evaluations;
                }
                if (serves(rmseOf(trial, trialScaling))) {
                    chromosome = std::move(trial);
                    cut = true;
                    break;
                }
            }
        }
    }
    // Under linear scaling with fitted constants, the constants fitted again without a and b
    // (a of 0 and b of 1), where that serves as well: a model whose constants and b took each
    // other's scale (10^91 against 10^-91) has its coefficients written as themselves.
    std::optional<LinearScaling> digitsScaling = trialScaling;
    if (settings.linearScaling && settings.fitConstants) {
        Settings unscaled = settings;
        unscaled.linearScaling = false;
        Chromosome trial = chromosome;
        simplified.evaluations += refineRow(unscaled, trial.codes, trial.constants).evaluations;
        if (trial != chromosome && serves(rmseOf(trial, LinearScaling{0, 1}))) {
            chromosome = std::move(trial);
            digitsScaling = LinearScaling{0, 1};
        }
    }
    if (settings.fitConstants) {
        // Every constant at once to the fewest digits that serve (constants of one scale keep
        // their ratios), then each on its own.
        for (int digits = 1; digits <= 15; ++digits) {
            Chromosome trial = chromosome;
            bool changed = false;
            for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
                for (std::int32_t c = 0; c < settings.constants; ++c) {
                    const SymbolCode code = trial.codes[cellOf(gene, c)];
                    const double value = constantOf(settings, trial.constants, code);
                    const double shorter = withDigits(value, digits);
                    if (shorter == value) continue;
                    changed = true;
                    setConstant(trial, cellOf(gene, c), shorter);
                }
            }
            if (!changed) break;
            if (serves(rmseOf(trial, digitsScaling))) {
                chromosome = std::move(trial);
                break;
            }
        }
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            for (std::int32_t c = 0; c < settings.constants; ++c) {
                const double value = constantOf(settings, chromosome.constants, chromosome.codes[cellOf(gene, c)]);
                for (int digits = 0; digits <= 16; ++digits) {
                    // 0 first: a term the data cannot see goes.
                    const double shorter = digits == 0 ? 0.0 : withDigits(value, digits);
                    if (shorter == value) break;
                    Chromosome trial = chromosome;
                    setConstant(trial, cellOf(gene, c), shorter);
                    if (serves(rmseOf(trial, digitsScaling))) {
                        chromosome = std::move(trial);
                        break;
                    }
                }
            }
        }
    }
    // Each constant cell its own value, in the order of the cells.
    Chromosome compact;
    rowOnItsOwn(settings, chromosome.codes, chromosome.constants, compact);
    chromosome = std::move(compact);
    if (!settings.linearScaling) return simplified;
    if (digitsScaling) {
        simplified.scaling = digitsScaling;
        return simplified;
    }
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
