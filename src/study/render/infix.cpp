/*
 * Turns decoded genes into formula text by walking each gene's tree from its root and joining the
 * genes with the linking function. Variable names are prepared first, in variable order, because
 * the printer looks them up by index. A function's table entry decides whether it is written as an
 * operator between its arguments or as a filled-in call pattern.
 */
#include "study/render/infix.hpp"

#include <stdexcept>

namespace gep::study {

int precedence(Symbol symbol) {
    const Primitive* primitive = primitiveOf(symbol);
    // Anything that is not a function gets 3, above the operators' values, so a lone variable or
    // constant is not parenthesised for precedence.
    return primitive ? primitive->precedence : 3;
}

std::string grouped(const std::string& text, FormulaStyle style) {
    if (text.size() == 1) return text;
    return style == FormulaStyle::latex ? "\\left(" + text + "\\right)" : "(" + text + ")";
}

std::string filled(const char* pattern, const std::vector<std::string>& arguments, FormulaStyle style) {
    std::string text;
    for (const char* c = pattern; *c; ++c) {
        if ((*c == '#' || *c == '@') && (c[1] == '1' || c[1] == '2')) {
            // The digit picks the argument, so a pattern naming 2 needs two arguments. With a+b,
            // "#1" gives a+b and "@1" gives (a+b).
            const std::string& argument = arguments[static_cast<std::size_t>(c[1] - '1')];
            text += *c == '@' ? grouped(argument, style) : argument;
            ++c;
        } else {
            text += *c;
        }
    }
    return text;
}

std::string variableText(const std::string& name, FormulaStyle style) {
    // Column names are letters, digits and _, so they need no escape inside the quotes.
    if (style == FormulaStyle::sympy) return sympyReadsAsOther(name) ? "Symbol('" + name + "')" : name;
    if (style != FormulaStyle::latex || name.size() == 1) return name;
    std::string roman = "\\mathrm{";
    // A bare underscore would start a subscript in LaTeX: x_1 becomes \mathrm{x\_1}.
    for (char c : name) roman += c == '_' ? std::string("\\_") : std::string(1, c);
    return roman + "}";
}

const Primitive& primitiveFor(Algebra algebra) {
    for (const Primitive& primitive : knownFunctions) {
        if (primitive.algebra == algebra) return primitive;
    }
    throw std::logic_error("no function has this algebraic meaning");
}

std::vector<std::string> variableTexts(const Settings& settings, FormulaStyle style) {
    std::vector<std::string> texts;
    for (std::size_t v = 0; v < settings.trainingCases.variables.size(); ++v) {
        texts.push_back(variableText(settings.trainingCases.nameOf(v), style));
    }
    return texts;
}

std::string genesInfix(const Settings& settings, const DecodedChromosome& grid, FormulaStyle style) {
    // Linked left to right, each gene in parentheses: (g0)+(g1)+(g2), ((g0)*(g1))*(g2), or the
    // linking function's call around the link so far and the next gene.
    const auto inParentheses = [&](const std::string& text) {
        if (settings.genes == 1) return text;
        return style == FormulaStyle::latex ? "\\left(" + text + "\\right)" : "(" + text + ")";
    };
    const Primitive& link = *settings.linking;
    // Null here means the link has no operator form in this style and is written as a call.
    const char* operatorText =
        style == FormulaStyle::latex ? link.latexOperator : (link.precedence < 3 ? link.infix : nullptr);
    std::string text = inParentheses(geneInfix(settings, grid, 0, style));
    for (std::int32_t gene = 1; gene < settings.genes; ++gene) {
        const std::string next = inParentheses(geneInfix(settings, grid, gene, style));
        if (!operatorText) {
            text = InfixPrinter::call(link, {text, next}, style);
        } else if (settings.linkBySum) {
            text += operatorText + next;
        } else {
            // At gene 1 the text is still one parenthesised gene; from gene 2 on it is a whole
            // link and needs its own pair.
            text = (gene == 1 ? text : inParentheses(text)) + operatorText + next;
        }
    }
    return text;
}

std::string geneInfix(const Settings& settings, const DecodedChromosome& decoded, std::int32_t gene, FormulaStyle style) {
    const GeneTree tree(decoded, gene);
    const std::vector<std::string> names = variableTexts(settings, style);
    // Node 0 is the gene's root. engineOrder stays false, so a*(b*c) prints as a*b*c.
    return InfixPrinter{tree, style, settings.symbols, names}(0);
}

}  // namespace gep::study
