#include "study/render/formula.hpp"

#include <ginac/ginac.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/text.hpp"
#include "study/render/canonical_printer.hpp"
#include "study/render/infix.hpp"

namespace gep::study {

namespace {

// A constant as an exact number: the rational of its shortest decimal (3.14 is 157/50).
GiNaC::numeric exactConstant(double value) {
    const std::string text = shortestNumber(value);
    const std::size_t exponentAt = text.find('e');
    const std::string mantissa = text.substr(0, exponentAt);
    int exponent = exponentAt == std::string::npos ? 0 : std::stoi(text.substr(exponentAt + 1));
    std::string digits;
    for (char c : mantissa) {
        if (c == '.') {
            exponent -= static_cast<int>(mantissa.size() - mantissa.find('.') - 1);
        } else {
            digits += c;
        }
    }
    const GiNaC::numeric whole(digits.c_str());
    const GiNaC::numeric scale = GiNaC::pow(GiNaC::numeric(10), GiNaC::numeric(exponent >= 0 ? exponent : -exponent));
    return exponent >= 0 ? whole * scale : whole / scale;
}

// The bits of an exact number's numerator and denominator together; 0 for anything else.
double exactBits(const GiNaC::ex& e) {
    if (!GiNaC::is_a<GiNaC::numeric>(e)) return 0;
    const GiNaC::numeric& number = GiNaC::ex_to<GiNaC::numeric>(e);
    if (!number.is_rational()) return 0;
    return GiNaC::numer(number).int_length() + GiNaC::denom(number).int_length();
}

// |value| of a real number as a double (infinity beyond the doubles).
double magnitude(const GiNaC::numeric& value) {
    if (!value.is_real()) return HUGE_VAL;
    const double number = std::fabs(value.to_double());
    return std::isnan(number) ? HUGE_VAL : number;
}

// The most bits of any exact number in an expression.
double largestExactBits(const GiNaC::ex& e) {
    double most = 0;
    for (auto part = e.preorder_begin(); part != e.preorder_end(); ++part) most = std::max(most, exactBits(*part));
    return most;
}

// Whether base^exponent, worked out exactly, would be too large to work out: a number of more
// than mostExactBits bits (3^(3^27) has 3.6e12 digits; 0, 1 and -1 to any power stay small), or
// a power of an expression beyond mostExactExponent or that GiNaC would raise through
// coefficients past that bound.
bool powerTooLarge(const GiNaC::ex& base, const GiNaC::numeric& exponent) {
    if (!GiNaC::is_a<GiNaC::numeric>(base)) {
        return !exponent.is_rational() || magnitude(exponent) > mostExactExponent ||
               largestExactBits(base) * magnitude(exponent) > mostExactBits;
    }
    const GiNaC::numeric& number = GiNaC::ex_to<GiNaC::numeric>(base);
    if (!number.is_rational() || !exponent.is_rational()) return magnitude(exponent) > mostExactExponent;
    if (number.is_zero() || GiNaC::abs(number).is_equal(GiNaC::numeric(1))) return false;
    return exactBits(number) * magnitude(exponent) > mostExactBits;
}

// An expression that cannot be evaluated for any value of its variables, and why.
struct InvalidEverywhere {
    std::string reason;
};

// An upper estimate of what simplifying a subtree takes: the terms of its numerator and
// denominator once expanded, and for one variable their degrees (which bound the terms too).
// A power whose exponent becomes a number is counted as that many products: the exponent's
// leaves, or its value where it has no variables and the value is larger.
struct SizeEstimate {
    double numeratorTerms = 1, denominatorTerms = 1;
    double numeratorDegree = 1, denominatorDegree = 0;
    double leaves = 1;
    double largest = 2;  // the most terms of any subtree
    double highestDegree = 1;  // the highest degree of any subtree
    std::optional<double> value;  // of a subtree without variables, as the engine computes it
};

// The estimate of `symbol` applied to x (and y for two arguments).
SizeEstimate combined(Symbol symbol, const SizeEstimate& x, const SizeEstimate& y, bool oneVariable) {
    const bool binary = functionArity(symbol) == 2;
    SizeEstimate size;
    size.leaves = x.leaves + (binary ? y.leaves : 0);
    switch (primitiveOf(symbol)->algebra) {
        case Algebra::sum: case Algebra::difference:
            size.numeratorTerms = x.numeratorTerms * y.denominatorTerms + y.numeratorTerms * x.denominatorTerms;
            size.denominatorTerms = x.denominatorTerms * y.denominatorTerms;
            size.numeratorDegree = std::max(x.numeratorDegree + y.denominatorDegree, y.numeratorDegree + x.denominatorDegree);
            size.denominatorDegree = x.denominatorDegree + y.denominatorDegree;
            break;
        case Algebra::product:
            size.numeratorTerms = x.numeratorTerms * y.numeratorTerms;
            size.denominatorTerms = x.denominatorTerms * y.denominatorTerms;
            size.numeratorDegree = x.numeratorDegree + y.numeratorDegree;
            size.denominatorDegree = x.denominatorDegree + y.denominatorDegree;
            break;
        case Algebra::quotient:
            size.numeratorTerms = x.numeratorTerms * y.denominatorTerms;
            size.denominatorTerms = x.denominatorTerms * y.numeratorTerms;
            size.numeratorDegree = x.numeratorDegree + y.denominatorDegree;
            size.denominatorDegree = x.denominatorDegree + y.numeratorDegree;
            break;
        case Algebra::power: case Algebra::square: case Algebra::cube: {
            // A constant exponent multiplies by its value; one that is not a finite number
            // has no bound.
            const Algebra algebra = primitiveOf(symbol)->algebra;
            double times = algebra == Algebra::square ? 2 : algebra == Algebra::cube ? 3 : y.leaves;
            if (algebra == Algebra::power && y.value) {
                times = std::isfinite(*y.value) ? std::max(times, std::fabs(*y.value)) : HUGE_VAL;
            }
            size.numeratorTerms = std::pow(std::max(x.numeratorTerms, x.denominatorTerms), times);
            size.denominatorTerms = size.numeratorTerms;
            size.numeratorDegree = std::max(x.numeratorDegree, x.denominatorDegree) * times;
            size.denominatorDegree = size.numeratorDegree;
            break;
        }
        case Algebra::reciprocal: case Algebra::negation: {
            // 1/x turns x's fraction over; -x keeps it.
            const bool over = primitiveOf(symbol)->algebra == Algebra::reciprocal;
            size.numeratorTerms = over ? x.denominatorTerms : x.numeratorTerms;
            size.denominatorTerms = over ? x.numeratorTerms : x.denominatorTerms;
            size.numeratorDegree = over ? x.denominatorDegree : x.numeratorDegree;
            size.denominatorDegree = over ? x.numeratorDegree : x.denominatorDegree;
            break;
        }
        default:  // a function of one argument is one term of its own
            size.numeratorDegree = 1;
            break;
    }
    if (oneVariable) {
        size.numeratorTerms = std::min(size.numeratorTerms, size.numeratorDegree + 1);
        size.denominatorTerms = std::min(size.denominatorTerms, size.denominatorDegree + 1);
    }
    size.largest = std::max({x.largest, binary ? y.largest : 0.0, size.numeratorTerms + size.denominatorTerms});
    size.highestDegree = std::max({x.highestDegree, binary ? y.highestDegree : 0.0, size.numeratorDegree,
                                   size.denominatorDegree});
    if (x.value && (!binary || y.value)) size.value = primitiveOf(symbol)->apply(*x.value, binary ? *y.value : 0.0);
    return size;
}

SizeEstimate estimateSize(const GeneTree& tree, std::int32_t node, bool oneVariable) {
    const Symbol symbol = tree.symbol(node);
    const std::int32_t arity = functionArity(symbol);
    if (arity <= 0) {
        SizeEstimate leaf;
        if (symbol == constantTerminal) leaf.value = tree.constant(node);
        return leaf;
    }
    const std::int32_t child = tree.child(node);
    const SizeEstimate x = estimateSize(tree, child, oneVariable);
    const SizeEstimate y = arity == 2 ? estimateSize(tree, child + 1, oneVariable) : SizeEstimate{};
    return combined(symbol, x, y, oneVariable);
}

// A gene as a GiNaC expression. Floor, ceiling and the remainder have no algebraic form here:
// each becomes a symbol of its own named by its text (its arguments simplified), the same
// symbol wherever the same text appears, so that floor(a)-floor(a) still cancels.
struct ExpressionBuilder {
    const GeneTree& tree;
    const std::vector<GiNaC::symbol>& variables;
    const SymbolTable& table;
    const std::vector<std::string>& names;  // of the variables, as written
    FormulaStyle style;
    std::map<std::string, GiNaC::symbol>& opaque;
    bool decimals = false;  // as CanonicalPrinter's

    GiNaC::ex operator()(std::int32_t node) const {
        const Symbol symbol = tree.symbol(node);
        const std::int32_t variable = table.variableOf(symbol);
        if (variable >= 0) return variables[static_cast<std::size_t>(variable)];
        if (symbol == constantTerminal) return exactConstant(tree.constant(node));
        const Primitive& primitive = *primitiveOf(symbol);
        const std::int32_t child = tree.child(node);
        const GiNaC::ex x = (*this)(child);
        const GiNaC::ex y = primitive.arity == 2 ? (*this)(child + 1) : GiNaC::ex(0);
        if (primitive.algebra == Algebra::opaque) {
            // GiNaC adds like terms as it builds, so an argument that is zero for every value
            // (a-a) is the number 0 here.
            if (primitive.symbol == '%' && y.is_zero()) throw InvalidEverywhere{"remainder by zero"};
            // Floor, ceiling and the remainder jump where their argument crosses a whole number,
            // so a simplified argument, which rounds differently, could change their value:
            // they keep their arguments as the engine computes them.
            return opaqueSymbol(InfixPrinter{tree, style, table, names, true}(node));
        }
        // With constants, a function of numbers alone is the number the engine computes (as its
        // shortest decimal): sin(16.35) is -0.5988278557052371.
        if (decimals && GiNaC::is_a<GiNaC::numeric>(x) && (primitive.arity == 1 || GiNaC::is_a<GiNaC::numeric>(y))) {
            const GiNaC::numeric& a = GiNaC::ex_to<GiNaC::numeric>(x);
            const GiNaC::numeric b = primitive.arity == 2 ? GiNaC::ex_to<GiNaC::numeric>(y) : GiNaC::numeric(0);
            const bool exact = primitive.algebra == Algebra::sum || primitive.algebra == Algebra::difference ||
                               primitive.algebra == Algebra::product || primitive.algebra == Algebra::quotient ||
                               primitive.algebra == Algebra::negation || primitive.algebra == Algebra::absolute;
            if (!exact && a.is_real() && b.is_real()) {
                // Where the engine gives no value (beyond the limit, outside the domain), the
                // expression stays as it is.
                if (const std::optional<double> value = primitive.apply(a.to_double(), b.to_double())) {
                    return exactConstant(*value);
                }
            }
        }
        return real(apply(primitive, x, y));
    }

    // A number made from numbers alone is real wherever the engine gives it a value (the engine
    // refuses the logarithm or root of a negative number, and so on; GiNaC would give I*sqrt(2)).
    static GiNaC::ex real(const GiNaC::ex& e) {
        if (GiNaC::is_a<GiNaC::numeric>(e) && !GiNaC::ex_to<GiNaC::numeric>(e).is_real()) {
            throw InvalidEverywhere{"a function outside its domain"};
        }
        return e;
    }

    // The symbol that stands for an expression without an algebraic form, the same wherever
    // its text is the same.
    GiNaC::ex opaqueSymbol(const std::string& name) const {
        const auto found = opaque.find(name);
        if (found != opaque.end()) return found->second;
        return opaque.emplace(name, GiNaC::symbol(name)).first->second;
    }

    // A function of the table applied to expressions. What cannot be evaluated for any value
    // (an argument that is the number 0 where the engine refuses it) is found here, before GiNaC
    // would throw from inside a constructor, which loses what it had allocated.
    GiNaC::ex apply(const Primitive& primitive, const GiNaC::ex& x, const GiNaC::ex& y) const {
        if (primitive.algebra == Algebra::quotient && y.is_zero()) throw InvalidEverywhere{"division by zero"};
        if (primitive.algebra == Algebra::logarithm && x.is_zero()) throw InvalidEverywhere{"logarithm of zero"};
        if (primitive.algebra == Algebra::reciprocal && x.is_zero()) throw InvalidEverywhere{"division by zero"};
        switch (primitive.algebra) {
            case Algebra::sum: return x + y;
            case Algebra::difference: return x - y;
            case Algebra::product: case Algebra::quotient:
                if (exactBits(x) + exactBits(y) > mostExactBits) return opaqueArithmetic(primitive, x, y);
                return primitive.algebra == Algebra::product ? x * y : x / y;
            case Algebra::power: {
                // A power with a variable exponent stays as it is: GiNaC's normal form loses
                // the outer power of (a^a)^a.
                const GiNaC::ex exponent = lowestTerms(y);
                if (GiNaC::is_a<GiNaC::numeric>(exponent)) {
                    const GiNaC::numeric power = GiNaC::ex_to<GiNaC::numeric>(exponent);
                    if (x.is_zero()) {
                        // As the engine computes it: 0^0 is 1, 0 to a negative power divides by zero.
                        if (power.is_zero()) return 1;
                        if (!power.is_real() || power.is_negative()) throw InvalidEverywhere{"division by zero"};
                    }
                    if (powerTooLarge(x, power)) return opaquePower(x, exponent);
                    return GiNaC::pow(x, exponent);
                }
                return opaquePower(x, exponent);
            }
            case Algebra::squareRoot: return GiNaC::sqrt(x);
            case Algebra::exponential: return GiNaC::exp(x);
            case Algebra::logarithm: return GiNaC::log(x);
            case Algebra::sine: return GiNaC::sin(x);
            case Algebra::cosine: return GiNaC::cos(x);
            case Algebra::square: case Algebra::cube: {
                const GiNaC::numeric power(primitive.algebra == Algebra::square ? 2 : 3);
                if (powerTooLarge(x, power)) return opaquePower(x, power);
                return GiNaC::pow(x, power);
            }
            case Algebra::hyperbolicTangent: return GiNaC::tanh(x);
            case Algebra::absolute: return GiNaC::abs(x);
            case Algebra::arcsine: return GiNaC::asin(x);
            case Algebra::arccosine: return GiNaC::acos(x);
            case Algebra::tangent: return GiNaC::tan(x);
            case Algebra::negation: return -x;
            case Algebra::reciprocal:
                if (exactBits(x) > mostExactBits) return opaqueArithmetic(primitiveFor(Algebra::quotient), 1, x);
                return 1 / x;
            case Algebra::opaque: break;  // floor, ceiling, the remainder, max and min: see operator()
        }
        throw NoAlgebraicForm{};
    }

    // A power whose exponent is not a number, or too large a number, as a symbol of its own.
    GiNaC::ex opaquePower(const GiNaC::ex& base, const GiNaC::ex& exponent) const;
    // A product or quotient of numbers too large to work out, as a symbol of its own.
    GiNaC::ex opaqueArithmetic(const Primitive& primitive, const GiNaC::ex& x, const GiNaC::ex& y) const;
};

GiNaC::ex ExpressionBuilder::opaquePower(const GiNaC::ex& base, const GiNaC::ex& exponent) const {
    return opaqueSymbol(CanonicalPrinter{variables, names, style, decimals}.power(base, exponent));
}

GiNaC::ex ExpressionBuilder::opaqueArithmetic(const Primitive& primitive, const GiNaC::ex& x, const GiNaC::ex& y) const {
    const CanonicalPrinter printer{variables, names, style, decimals};
    const std::string left = printer.grouped(x), right = printer.grouped(y);
    if (primitive.algebra == Algebra::quotient) {
        return opaqueSymbol(style == FormulaStyle::latex ? "\\frac{" + printer(x) + "}{" + printer(y) + "}"
                                                         : left + "/" + right);
    }
    return opaqueSymbol(left + (style == FormulaStyle::latex ? " \\cdot " : "*") + right);
}

}  // namespace

namespace {

// The linked genes' formula; under linear scaling, when it is simplified, a + b × the linked
// genes simplified as one expression (`scaled` says so).
std::optional<std::string> genesFormula(const Settings& settings, const DecodedChromosome& grid, FormulaStyle style,
                                        bool* simplified, std::string* invalidReason, bool& scaled) {
    scaled = false;
    const bool decimals = settings.constants > 0;
    if (simplified) *simplified = true;
    if (invalidReason) invalidReason->clear();
    // A remainder that links the genes jumps as its arguments cross whole numbers: the genes
    // stay as the engine computes them.
    if (settings.linking->algebra == Algebra::opaque) return genesInfix(settings, grid, style);
    // Beyond a size, simplifying could take minutes and gigabytes: the genes are written as
    // they are.
    {
        const bool oneVariable = settings.trainingCases.variables.size() == 1;
        // The genes are added as their sum is built: gene 0, then each one added to it.
        SizeEstimate sum = estimateSize(GeneTree(grid, 0), 0, oneVariable);
        for (std::int32_t gene = 1; gene < settings.genes; ++gene) {
            sum = combined(settings.linking->symbol, sum, estimateSize(GeneTree(grid, gene), 0, oneVariable),
                           oneVariable);
        }
        if (sum.leaves > mostSimplifiedLeaves || !(sum.largest <= mostSimplifiedTerms) ||
            !(sum.highestDegree <= mostSimplifiedDegree)) {
            if (simplified) *simplified = false;
            return genesInfix(settings, grid, style);
        }
    }
    // GiNaC keeps global state: one formula at a time.
    static std::mutex ginac;
    const std::lock_guard<std::mutex> lock(ginac);
    std::vector<GiNaC::symbol> variables;
    const std::vector<std::string> names = variableTexts(settings, style);
    for (const std::string& name : names) variables.emplace_back(name);
    try {
        std::map<std::string, GiNaC::symbol> opaque;
        // The genes linked left to right: ((g0 o g1) o g2) o ...
        GiNaC::ex linked = 0;
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            const GeneTree tree(grid, gene);
            const ExpressionBuilder builder{tree, variables, settings.symbols, names, style, opaque, decimals};
            const GiNaC::ex value = builder(0);
            linked = gene == 0 ? value : ExpressionBuilder::real(builder.apply(*settings.linking, linked, value));
        }
        if (settings.linearScaling) {
            linked = exactConstant(grid.scaling.a) + exactConstant(grid.scaling.b) * linked;
            scaled = true;
        }
        return CanonicalPrinter{variables, names, style, decimals || settings.linearScaling}(linked);
    } catch (const NoAlgebraicForm&) {
        return genesInfix(settings, grid, style);
    } catch (const InvalidEverywhere& invalid) {
        if (invalidReason) *invalidReason = invalid.reason;
        return std::nullopt;
    } catch (const std::domain_error&) {
        // GiNaC's own: a division by an expression that is zero for every value.
        if (invalidReason) *invalidReason = "division by zero";
        return std::nullopt;
    } catch (const std::overflow_error&) {
        if (invalidReason) *invalidReason = "division by zero";
        return std::nullopt;
    } catch (const std::exception&) {
        // Anything else GiNaC gives up on (a greatest common divisor it cannot find, memory):
        // the genes as they are.
        if (simplified) *simplified = false;
        return genesInfix(settings, grid, style);
    }
}

}  // namespace

std::string scaledFormula(LinearScaling scaling, const std::string& formula, FormulaStyle style) {
    const bool latex = style == FormulaStyle::latex;
    // No "0+" and no "1*": a of 0 and b of ±1 are left out.
    const bool unit = std::fabs(scaling.b) == 1;
    const std::string times = unit ? "" : shortestNumber(std::fabs(scaling.b)) + (latex ? " \\cdot " : "*");
    const std::string scaled = times + (latex ? "\\left(" + formula + "\\right)" : "(" + formula + ")");
    if (scaling.b == 0) return shortestNumber(scaling.a);
    if (scaling.a == 0) return (std::signbit(scaling.b) ? "-" : "") + scaled;
    const std::string sign = std::signbit(scaling.b) ? "-" : "+";
    return shortestNumber(scaling.a) + (latex ? " " + sign + " " : sign) + scaled;
}

std::optional<std::string> simplifiedFormula(const Settings& settings, const Chromosome& chromosome,
                                             FormulaStyle style, bool* simplified, std::string* invalidReason,
                                             const std::optional<LinearScaling>& scaling) {
    const DecodedChromosome grid = decodeChromosome(settings, chromosome, scaling);
    bool scaled = false;
    const std::optional<std::string> formula = genesFormula(settings, grid, style, simplified, invalidReason, scaled);
    if (!formula || !settings.linearScaling || scaled) return formula;
    return scaledFormula(grid.scaling, *formula, style);
}

std::string readableFormula(const Settings& settings, const Chromosome& chromosome, FormulaStyle style,
                            const std::optional<LinearScaling>& scaling) {
    std::string reason;
    const auto formula = simplifiedFormula(settings, chromosome, style, nullptr, &reason, scaling);
    return formula ? *formula : "undefined (" + reason + ")";
}

BestFormulas bestFormulas(const std::vector<SeedRecord>& records, const Settings& settings) {
    BestFormulas formulas;
    for (const SeedRecord& record : records) {
        for (const RunRecord& run : record.runs) {
            if (run.best.empty() || formulas.count(run.best)) continue;
            formulas.emplace(run.best, readableFormula(settings, run.best, FormulaStyle::infix, run.bestScaling));
        }
    }
    return formulas;
}

std::int32_t formulaNodes(std::string_view infix) {
    std::int32_t nodes = 0;
    bool operand = false;  // whether the last thing read ends an operand
    for (std::size_t k = 0; k < infix.size();) {
        const unsigned char c = static_cast<unsigned char>(infix[k]);
        const bool signedNumber = (c == '-' || c == '+') && !operand && k + 1 < infix.size() &&
                                  (std::isdigit(static_cast<unsigned char>(infix[k + 1])) || infix[k + 1] == '.');
        if (std::isdigit(c) || c == '.' || signedNumber) {
            // A number, with its sign, point and exponent.
            k += signedNumber ? 1 : 0;
            while (k < infix.size() && (std::isdigit(static_cast<unsigned char>(infix[k])) || infix[k] == '.')) ++k;
            if (k < infix.size() && (infix[k] == 'e' || infix[k] == 'E')) {
                std::size_t j = k + 1;
                if (j < infix.size() && (infix[j] == '-' || infix[j] == '+')) ++j;
                if (j < infix.size() && std::isdigit(static_cast<unsigned char>(infix[j]))) {
                    k = j;
                    while (k < infix.size() && std::isdigit(static_cast<unsigned char>(infix[k]))) ++k;
                }
            }
            ++nodes;
            operand = true;
        } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
            // A name: a variable, or a function when a parenthesis follows.
            while (k < infix.size() && (std::isalnum(static_cast<unsigned char>(infix[k])) || infix[k] == '_' ||
                                        static_cast<unsigned char>(infix[k]) >= 0x80)) {
                ++k;
            }
            ++nodes;
            operand = !(k < infix.size() && infix[k] == '(');
        } else if (c == '(' || c == ',') {
            operand = false;
            ++k;
        } else if (c == ')') {
            operand = true;
            ++k;
        } else if (c == ' ') {
            ++k;
        } else {
            ++nodes;  // an operator, or a minus before an operand
            operand = false;
            ++k;
        }
    }
    return nodes;
}

void addFrontFormulas(std::vector<ParetoPoint>& front, const Settings& settings) {
    for (ParetoPoint& point : front) {
        if (point.formula.empty()) point.formula = readableFormula(settings, point.model, FormulaStyle::infix, point.scaling);
    }
}

void addFormulas(std::vector<SeedRecord>& records, const Settings& settings) {
    const BestFormulas formulas = bestFormulas(records, settings);
    for (SeedRecord& record : records) {
        for (RunRecord& run : record.runs) {
            if (const auto formula = formulas.find(run.best); formula != formulas.end()) {
                run.bestFormula = formula->second;
            }
        }
    }
}

}  // namespace gep::study
