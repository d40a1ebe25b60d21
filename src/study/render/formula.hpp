#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "study/analysis/chromosome.hpp"
#include "study/analysis/pareto.hpp"
#include "study/analysis/statistics.hpp"
#include "study/io/output.hpp"

namespace gep::study {

// How formulas are written: plain infix; LaTeX; text for SymPy's parser (powers as **, its names
// for the functions).
enum class FormulaStyle { infix, latex, sympy };

// Whether SymPy's parser reads `name` as something other than a symbol of that name (E, I, pi,
// sin, lambda, ...): such a column is written Symbol('name') in SymPy text.
bool sympyReadsAsOther(std::string_view name);

// A column's name as a formula in `style` writes it: SymPy text writes Symbol('E') for a name
// SymPy would read as something else; LaTeX a word of several letters in roman.
std::string variableText(const std::string& name, FormulaStyle style);

// One decoded gene as an infix expression with the parentheses it needs, such as "a*a-a";
// one-argument functions and the remainder and power are written as calls: sqrt(a), mod(a,b)
// (in LaTeX as \sqrt{a}, a \bmod b and so on).
std::string geneInfix(const Settings& settings, const DecodedChromosome& decoded, std::int32_t gene,
                      FormulaStyle style = FormulaStyle::infix);

// The sum of the genes of a chromosome in lowest terms: for one variable, polynomials with their
// terms by falling degree ("a^4+a^3+a^2+a") and a quotient as "(numerator)/(denominator)".
// Functions that have no algebraic form here (floor, ceiling, remainder) leave the sum of the
// genes in infix. Nothing when an expression divides by zero for every value of its variables.
// A chromosome larger than simplification handles in bounded time and memory (more than
// mostSimplifiedLeaves terminals, or an expansion estimated beyond mostSimplifiedTerms terms or
// of a degree beyond mostSimplifiedDegree, a constant exponent counted by its value) is written
// as the sum of its genes; `simplified`, when given, says whether it was simplified. Within a
// simplified formula, exact numbers stay below mostExactBits bits: a power, product or quotient
// of numbers that would be larger stays as it is (3^7625597484987), and so does a power of an
// expression with a constant exponent beyond mostExactExponent.
inline constexpr double mostSimplifiedLeaves = 400;
inline constexpr double mostSimplifiedTerms = 5000;
inline constexpr double mostSimplifiedDegree = 100000;
inline constexpr double mostExactBits = 16384;
inline constexpr double mostExactExponent = 4096;
// Nothing, with `invalidReason` ("division by zero", "remainder by zero", "logarithm of zero")
// when given, for an expression that cannot be evaluated for any value of its variables.
// Floor, ceiling and the remainder keep their arguments as the engine computes them, so that
// the formula's value is the engine's wherever the engine gives one.
std::optional<std::string> simplifiedFormula(const Settings& settings, const Chromosome& chromosome,
                                             FormulaStyle style = FormulaStyle::infix, bool* simplified = nullptr,
                                             std::string* invalidReason = nullptr,
                                             const std::optional<LinearScaling>& scaling = std::nullopt);

// A formula under linear scaling: "a+b*(formula)" ("a-b*(...)" for a negative b), the numbers as
// their shortest decimals; in LaTeX "a + b \cdot \left(...\right)". The formulas of
// simplifiedFormula and readableFormula are so under linear scaling.
std::string scaledFormula(LinearScaling scaling, const std::string& formula, FormulaStyle style);

// The genes of a chromosome as they are, in infix: "(gene 0)+(gene 1)+...".
std::string genesInfix(const Settings& settings, const DecodedChromosome& decoded, FormulaStyle style);

// The formula, or "undefined (division by zero)" (or the reason it cannot be evaluated).
std::string readableFormula(const Settings& settings, const Chromosome& chromosome,
                            FormulaStyle style = FormulaStyle::infix,
                            const std::optional<LinearScaling>& scaling = std::nullopt);

// The nodes of a formula as written in infix: each number, variable, operator and function call
// counts one (a number's sign is part of it; any other minus before an operand counts one), so
// that "2.5*t*p" has 5 and "x^2-sin(x)" has 6. Parentheses count nothing.
std::int32_t formulaNodes(std::string_view infix);

// A text as a DOT string that reads back as the same characters: quotes and backslashes escaped,
// control characters shown as escapes.
std::string dotText(std::string_view text);

// The expression tree of a chromosome in Graphviz's DOT language: each gene's subtree, and the
// additions that link the genes, the first gene's value first.
std::string treeDot(const Settings& settings, const Chromosome& chromosome);

// Why a tree cannot be drawn into `path` (.svg or .pdf), or nothing.
std::optional<PathError> treePathError(const std::string& path);

// Draws the tree with Graphviz's dot into `path`, whole or not at all; an error message, or nothing.
std::optional<std::string> drawTree(const Settings& settings, const Chromosome& chromosome,
                                    const std::string& path);

// The formula of every distinct best chromosome of the records' runs (many runs end on the same
// one), by its codes.
using BestFormulas = std::map<Chromosome, std::string>;
BestFormulas bestFormulas(const std::vector<SeedRecord>& records, const Settings& settings);

// Writes the infix formula of every point of a front that has none yet.
void addFrontFormulas(std::vector<ParetoPoint>& front, const Settings& settings);

// Writes the formula of every run's best chromosome into its record (the records of runSeed leave
// it empty: formulas are worked out in one thread, as GiNaC requires).
void addFormulas(std::vector<SeedRecord>& records, const Settings& settings);

}  // namespace gep::study
