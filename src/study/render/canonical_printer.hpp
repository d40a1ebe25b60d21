#pragma once

// How simplified formulas are written with GiNaC: expressions brought to lowest terms when
// they have few unknowns, and terms in an order that is the same in every process.

#include <ginac/ginac.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "study/render/formula.hpp"
#include "study/render/infix.hpp"

namespace gep::study {

// Functions without an algebraic form here, and sums too large to simplify.
struct NoAlgebraicForm {};

// The unknowns that bringing an expression to lowest terms works in: its variables, and each
// function call and root, which it takes as one unknown of its own (their arguments too).
inline void collectUnknowns(const GiNaC::ex& e, GiNaC::exset& unknowns) {
    const bool root = GiNaC::is_a<GiNaC::power>(e) &&
                      !(GiNaC::is_a<GiNaC::numeric>(e.op(1)) && GiNaC::ex_to<GiNaC::numeric>(e.op(1)).is_integer());
    if (GiNaC::is_a<GiNaC::symbol>(e) || GiNaC::is_a<GiNaC::function>(e) || root) unknowns.insert(e);
    for (std::size_t k = 0; k < e.nops(); ++k) collectUnknowns(e.op(k), unknowns);
}

// The most unknowns over which an expression is brought to lowest terms: with more, the time
// that takes has no useful bound (a chromosome of 6 genes with exponentials and floors took
// minutes); with at most these, the slowest of the formula fuzzer's chromosomes takes well
// under a second.
inline constexpr std::size_t mostLowestTermsUnknowns = 4;

inline bool fewUnknowns(const GiNaC::ex& e) {
    GiNaC::exset unknowns;
    collectUnknowns(e, unknowns);
    return unknowns.size() <= mostLowestTermsUnknowns;
}

// An expression in lowest terms when it has few unknowns; as it is otherwise.
inline GiNaC::ex lowestTerms(const GiNaC::ex& e) { return fewUnknowns(e) ? e.normal() : e; }

// Writes simplified expressions with an order of terms of their own (GiNaC's order depends on
// the order in which symbols were made, which differs between processes): terms by falling total
// degree, then by the powers of the variables in column order, then by the text of their other
// factors; within a term the variables in column order, then the other factors by their text.
struct CanonicalPrinter {
    const std::vector<GiNaC::symbol>& variables;
    const std::vector<std::string>& names;  // as written
    FormulaStyle style;
    // With constants or linear scaling: numbers in decimals (see number).
    bool decimals = false;

    // With `decimals`, a number that is not a small whole number is written as the shortest
    // decimal of its nearest double, in every style: never a fraction, nor a whole number of more
    // digits than a double holds (beyond 2^53). One beyond the doubles stays exact: as its exact
    // decimal where it has one (not in SymPy's text), otherwise as GiNaC writes it.
    std::string number(const GiNaC::ex& value) const {
        if (decimals && GiNaC::is_a<GiNaC::numeric>(value)) {
            const GiNaC::numeric& n = GiNaC::ex_to<GiNaC::numeric>(value);
            const double nearest = n.is_real() ? n.to_double() : std::numeric_limits<double>::quiet_NaN();
            const bool smallWhole = n.is_integer() && GiNaC::abs(n) <= GiNaC::numeric(9007199254740992LL);
            if (std::isfinite(nearest) && !smallWhole) return shortestNumber(nearest);
        }
        if (decimals && style != FormulaStyle::sympy) {
            if (const auto text = decimalText(value)) return *text;
        }
        std::ostringstream text;
        if (style == FormulaStyle::latex) text << GiNaC::latex;
        text << value;
        return text.str();
    }

    // A rational whose denominator has no prime factor but 2 and 5, as its exact decimal
    // (at most 17 digits after the point), or nothing.
    static std::optional<std::string> decimalText(const GiNaC::ex& value) {
        if (!GiNaC::is_a<GiNaC::numeric>(value)) return std::nullopt;
        const GiNaC::numeric number = GiNaC::ex_to<GiNaC::numeric>(value);
        if (!number.is_rational() || number.is_integer()) return std::nullopt;
        GiNaC::numeric scaled = number;
        int places = 0;
        while (!scaled.is_integer() && places < 17) {
            scaled *= 10;
            ++places;
        }
        if (!scaled.is_integer()) return std::nullopt;
        std::ostringstream whole;
        whole << GiNaC::abs(scaled);
        std::string digits = whole.str();
        if (digits.size() <= static_cast<std::size_t>(places)) {
            digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
        return (number.is_negative() ? "-" : "") + digits;
    }

    std::int32_t variableOf(const GiNaC::ex& e) const {
        for (std::size_t k = 0; k < variables.size(); ++k) {
            if (e.is_equal(variables[k])) return static_cast<std::int32_t>(k);
        }
        return -1;
    }

    // A factor that is a single name or a call needs no parentheses around it.
    std::string grouped(const GiNaC::ex& e) const {
        const std::string text = GiNaC::is_a<GiNaC::symbol>(e) ? symbolText(e) : (*this)(e);
        if (variableOf(e) >= 0 || isCall(text)) return text;
        if (style == FormulaStyle::latex) return "\\left(" + text + "\\right)";
        return "(" + text + ")";
    }

    // name(...), with the parenthesis that opens after the name closing at the end.
    static bool isCall(const std::string& text) {
        std::size_t k = 0;
        while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k]))) ++k;
        if (k == 0 || k == text.size() || text[k] != '(') return false;
        int depth = 0;
        for (std::size_t j = k; j < text.size(); ++j) {
            depth += text[j] == '(' ? 1 : text[j] == ')' ? -1 : 0;
            if (depth == 0) return j + 1 == text.size();
        }
        return false;
    }

    std::string symbolText(const GiNaC::ex& e) const {
        const std::int32_t variable = variableOf(e);
        if (variable >= 0) return names[static_cast<std::size_t>(variable)];
        return GiNaC::ex_to<GiNaC::symbol>(e).get_name();
    }

    // A function of the table applied to the simplified text of `argument`.
    std::string function(Algebra algebra, const GiNaC::ex& argument) const {
        return InfixPrinter::call(primitiveFor(algebra), {(*this)(argument)}, style);
    }

    // base^exponent.
    std::string power(const GiNaC::ex& base, const GiNaC::ex& exponent) const {
        if (exponent.is_equal(GiNaC::numeric(1, 2))) return function(Algebra::squareRoot, base);
        const bool plainExponent = GiNaC::is_a<GiNaC::numeric>(exponent) &&
                                   GiNaC::ex_to<GiNaC::numeric>(exponent).is_pos_integer();
        if (style == FormulaStyle::latex) return "{" + grouped(base) + "}^{" + (*this)(exponent) + "}";
        return grouped(base) + (style == FormulaStyle::sympy ? "**" : "^") +
               (plainExponent ? number(exponent) : grouped(exponent));
    }

    // A factor other than a variable to a whole power.
    std::string atom(const GiNaC::ex& e) const {
        if (GiNaC::is_a<GiNaC::symbol>(e)) return symbolText(e);
        if (GiNaC::is_a<GiNaC::power>(e)) return power(e.op(0), e.op(1));
        if (GiNaC::is_the_function<GiNaC::exp_SERIAL>(e)) return function(Algebra::exponential, e.op(0));
        if (GiNaC::is_the_function<GiNaC::log_SERIAL>(e)) return function(Algebra::logarithm, e.op(0));
        if (GiNaC::is_the_function<GiNaC::sin_SERIAL>(e)) return function(Algebra::sine, e.op(0));
        if (GiNaC::is_the_function<GiNaC::cos_SERIAL>(e)) return function(Algebra::cosine, e.op(0));
        if (GiNaC::is_the_function<GiNaC::tanh_SERIAL>(e)) return function(Algebra::hyperbolicTangent, e.op(0));
        if (GiNaC::is_the_function<GiNaC::abs_SERIAL>(e)) return function(Algebra::absolute, e.op(0));
        if (GiNaC::is_the_function<GiNaC::asin_SERIAL>(e)) return function(Algebra::arcsine, e.op(0));
        if (GiNaC::is_the_function<GiNaC::acos_SERIAL>(e)) return function(Algebra::arccosine, e.op(0));
        if (GiNaC::is_the_function<GiNaC::tan_SERIAL>(e)) return function(Algebra::tangent, e.op(0));
        throw NoAlgebraicForm{};
    }

    struct Term {
        GiNaC::ex coefficient = 1;
        std::vector<int> degrees;         // of each variable
        int totalDegree = 0;
        std::vector<std::string> others;  // the other factors, each as its text
    };

    Term term(const GiNaC::ex& e) const {
        Term result;
        result.degrees.assign(variables.size(), 0);
        const auto factor = [&](const GiNaC::ex& f) {
            if (GiNaC::is_a<GiNaC::numeric>(f)) {
                result.coefficient = result.coefficient * f;
                return;
            }
            GiNaC::ex base = f;
            int degree = 1;
            if (GiNaC::is_a<GiNaC::power>(f) && GiNaC::is_a<GiNaC::numeric>(f.op(1)) &&
                GiNaC::ex_to<GiNaC::numeric>(f.op(1)).is_pos_integer() &&
                GiNaC::ex_to<GiNaC::numeric>(f.op(1)).to_double() <= mostSimplifiedDegree && variableOf(f.op(0)) >= 0) {
                base = f.op(0);
                degree = GiNaC::ex_to<GiNaC::numeric>(f.op(1)).to_int();
            }
            // A sum to a whole power has the sign of its first term made positive, as the
            // denominator of a fraction has (GiNaC's choice differs from one process to the next):
            // (x^2-cos(x))^-1 rather than -(cos(x)-x^2)^-1, the sign going to the coefficient
            // for an odd power.
            if (GiNaC::is_a<GiNaC::power>(f) && GiNaC::is_a<GiNaC::add>(f.op(0)) && GiNaC::is_a<GiNaC::numeric>(f.op(1)) &&
                GiNaC::ex_to<GiNaC::numeric>(f.op(1)).is_integer() && sum(f.op(0)).front() == '-') {
                if (GiNaC::ex_to<GiNaC::numeric>(f.op(1)).is_odd()) result.coefficient = -result.coefficient;
                result.others.push_back(power(-f.op(0), f.op(1)));
                return;
            }
            const std::int32_t variable = variableOf(base);
            if (variable >= 0) {
                result.degrees[static_cast<std::size_t>(variable)] += degree;
                result.totalDegree += degree;
            } else {
                result.others.push_back(atom(f));
            }
        };
        if (GiNaC::is_a<GiNaC::mul>(e)) {
            for (std::size_t k = 0; k < e.nops(); ++k) factor(e.op(k));
        } else {
            factor(e);
        }
        std::sort(result.others.begin(), result.others.end());
        return result;
    }

    std::string termText(const Term& t) const {
        std::string product;
        const std::string times = style == FormulaStyle::latex ? " " : "*";
        for (std::size_t v = 0; v < t.degrees.size(); ++v) {
            if (t.degrees[v] == 0) continue;
            if (!product.empty()) product += times;
            product += names[v];
            if (t.degrees[v] > 1) {
                const std::string degree = std::to_string(t.degrees[v]);
                if (style == FormulaStyle::latex) product += "^{" + degree + "}";
                else product += (style == FormulaStyle::sympy ? "**" : "^") + degree;
            }
        }
        for (const std::string& other : t.others) {
            if (!product.empty()) product += times;
            product += other;
        }
        if (product.empty()) return number(t.coefficient);
        if (t.coefficient.is_equal(1)) return product;
        if (t.coefficient.is_equal(-1)) return "-" + product;
        return number(t.coefficient) + times + product;
    }

    // The terms of a sum, expanded, in the order they are written.
    std::vector<Term> terms(const GiNaC::ex& e) const {
        const GiNaC::ex expanded = e.expand();
        std::vector<Term> terms;
        if (GiNaC::is_a<GiNaC::add>(expanded)) {
            for (std::size_t k = 0; k < expanded.nops(); ++k) terms.push_back(term(expanded.op(k)));
        } else if (!expanded.is_zero()) {
            terms.push_back(term(expanded));
        }
        // Terms that differ only in their coefficient are added (GiNaC has done so already, save
        // for factors it could not see to be the same).
        std::stable_sort(terms.begin(), terms.end(), [](const Term& x, const Term& y) {
            if (x.totalDegree != y.totalDegree) return x.totalDegree > y.totalDegree;
            if (x.degrees != y.degrees) return x.degrees > y.degrees;
            if (x.others.empty() != y.others.empty()) return y.others.empty();
            return x.others < y.others;
        });
        return terms;
    }

    // The coefficient of the first term a sum is written with (1 for none).
    GiNaC::ex firstCoefficient(const GiNaC::ex& e) const {
        const std::vector<Term> all = terms(e);
        return all.empty() ? GiNaC::ex(1) : all.front().coefficient;
    }

    // A sum of terms, expanded.
    std::string sum(const GiNaC::ex& e) const {
        const std::vector<Term> terms = this->terms(e);
        std::string text;
        for (const Term& t : terms) {
            const std::string piece = termText(t);
            if (!text.empty() && piece.front() != '-') text += '+';
            text += piece;
        }
        return text.empty() ? "0" : text;
    }

    // An expression as its lowest terms: a sum, or a fraction of two sums.
    std::string operator()(const GiNaC::ex& e) const {
        // Over too many unknowns, bringing a sum of fractions to lowest terms (greatest common
        // divisors of polynomials in all of them) can take minutes: the sum is expanded, its
        // fractions kept as they are.
        if (!fewUnknowns(e)) return sum(e);
        const GiNaC::ex lowest = e.normal();
        const GiNaC::ex fraction = lowest.numer_denom();
        const GiNaC::ex denominator = fraction.op(1).expand();
        // A constant denominator goes into the coefficients: 3*a+1/2 rather than (6*a+1)/(2).
        if (GiNaC::is_a<GiNaC::numeric>(denominator)) return sum(lowest);
        // GiNaC chooses the signs of the two sums by an order of its own that can differ from one
        // process to the next: the denominator's first term is made positive.
        const bool negated = sum(denominator).front() == '-';
        GiNaC::ex top = negated ? -fraction.op(0) : fraction.op(0);
        GiNaC::ex bottom = negated ? -denominator : denominator;
        // With constants, the fraction is divided through by the coefficient of the
        // denominator's first term, so that its numbers are the model's decimals and not the
        // whole numbers that clear their denominators.
        if (decimals) {
            const GiNaC::ex leading = firstCoefficient(bottom);
            if (GiNaC::is_a<GiNaC::numeric>(leading) && !leading.is_zero()) {
                top = (top / leading).expand();
                bottom = (bottom / leading).expand();
            }
        }
        const std::string numerator = sum(top);
        const std::string below = sum(bottom);
        if (style == FormulaStyle::latex) return "\\frac{" + numerator + "}{" + below + "}";
        return "(" + numerator + ")/(" + below + ")";
    }
};

}  // namespace gep::study
