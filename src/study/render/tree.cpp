#include "study/render/formula.hpp"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/text.hpp"
#include "study/io/output.hpp"
#include "study/render/infix.hpp"

namespace gep::study {

std::string dotText(std::string_view text) {
    std::string quotedText = "\"";
    for (std::string_view character : utf8Characters(text)) {
        if (character == "\"" || character == "\\") quotedText += '\\';
        quotedText += characterName(character);
    }
    return quotedText + "\"";
}

namespace {

// A number on a tree: four significant digits (the formula has them all), in a square box
// shaded apart from the variables' circles and rounded boxes.
std::string constantLabel(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}
constexpr const char* constantStyle = ", shape=box, style=filled, fillcolor=\"#fff2cc\", fixedsize=false";

}  // namespace

std::string treeDot(const Settings& settings, const Chromosome& chromosome) {
    const DecodedChromosome decoded = decodeChromosome(settings, chromosome);
    std::ostringstream dot;
    // At most a column of a paper wide (8.5 cm): Graphviz scales a wider tree down to it.
    dot << "digraph chromosome {\n"
           "  ordering=out;\n  forcelabels=true;\n  size=\"3.35,9\";\n"
           "  node [shape=circle, fontname=\"sans\", fontsize=12, width=0.35, fixedsize=true];\n"
           "  edge [arrowhead=none, fontname=\"sans\", fontsize=10];\n";
    auto id = [](std::int32_t gene, std::int32_t node) { return "g" + std::to_string(gene) + "n" + std::to_string(node); };
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        const GeneTree tree(decoded, gene);
        // Node by node, breadth first: each node, then the edges to its arguments.
        for (std::int32_t node = 0; node < tree.nodes.size(); ++node) {
            const Symbol symbol = tree.symbol(node);
            const Primitive* primitive = primitiveOf(symbol);
            const std::int32_t variable = settings.symbols.variableOf(symbol);
            const bool constant = symbol == constantTerminal;
            const std::string label =
                primitive      ? std::string(primitive->dot)
                : variable >= 0 ? settings.trainingCases.nameOf(static_cast<std::size_t>(variable))
                : constant      ? constantLabel(tree.constant(node))
                                : symbolText(symbol);
            dot << "  " << id(gene, node) << " [label=" << dotText(label);
            if (constant) {
                dot << constantStyle;
            } else if (primitive) {
                // Functions shaded, so that × and a variable x are told apart.
                dot << ", style=filled, fillcolor=\"#dde8f6\"";
            } else if (utf8Characters(label).size() > 2) {
                // A column's name longer than a symbol gets a box of its own size.
                dot << ", shape=box, style=rounded, fixedsize=false";
            }
            // A lone gene is named beside its root; linked genes on the edges that link them.
            if (node == 0 && settings.genes == 1) dot << ", xlabel=" << dotText("gene 0");
            dot << "];\n";
            for (std::int32_t k = 0; k < tree.nodes.arity(node); ++k) {
                if (tree.child(node) + k >= tree.nodes.size()) continue;
                dot << "  " << id(gene, node) << " -> " << id(gene, tree.child(node) + k) << ";\n";
            }
        }
    }
    // The genes are added in order: ((gene 0 + gene 1) + gene 2) + ...
    std::string sum = id(0, 0);
    for (std::int32_t gene = 1; gene < settings.genes; ++gene) {
        const std::string link = "sum" + std::to_string(gene);
        dot << "  " << link << " [label=" << dotText(settings.linking->dot) << ", style=filled, fillcolor=\"#e8e8e8\"];\n";
        dot << "  " << link << " -> " << sum;
        if (gene == 1) dot << " [label=" << dotText("gene 0") << "]";
        dot << ";\n  " << link << " -> " << id(gene, 0) << " [label=" << dotText("gene " + std::to_string(gene))
            << "];\n";
        sum = link;
    }
    if (settings.linearScaling) {
        // The prediction a + b x (the linked genes).
        dot << "  scale_b [label=" << dotText(constantLabel(decoded.scaling.b)) << constantStyle << "];\n"
            << "  scale_times [label=" << dotText("×") << ", style=filled, fillcolor=\"#e8e8e8\"];\n"
            << "  scale_times -> scale_b;\n  scale_times -> " << sum << ";\n"
            << "  scale_a [label=" << dotText(constantLabel(decoded.scaling.a)) << constantStyle << "];\n"
            << "  scale_plus [label=" << dotText("+") << ", style=filled, fillcolor=\"#e8e8e8\", xlabel="
            << dotText("linear scaling") << "];\n"
            << "  scale_plus -> scale_a;\n  scale_plus -> scale_times;\n";
    }
    dot << "}\n";
    return dot.str();
}

std::optional<PathError> treePathError(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension != ".svg" && extension != ".pdf" && extension != ".png") {
        return PathError{"a tree is drawn as .svg, .pdf or .png, not as " + printable(path), exitInvalidInput};
    }
    return outputPathError(path);
}

std::optional<std::string> drawTree(const Settings& settings, const Chromosome& chromosome,
                                    const std::string& path) {
    if (auto error = treePathError(path)) return error->message;
    const std::string extension = std::filesystem::path(path).extension().string();
    const std::string format = extension == ".pdf" ? "-Tpdf" : extension == ".png" ? "-Tpng" : "-Tsvg";
    std::vector<std::string> command = {"dot", format};
    // Graphviz's PDF page is a third larger than the size it draws to (an inch as 96 points): a
    // smaller size keeps the page within the column.
    if (extension == ".pdf") command.push_back("-Gsize=2.38,6.75");
    return renderOutput(path, command, treeDot(settings, chromosome), "graphviz to draw trees");
}

}  // namespace gep::study
