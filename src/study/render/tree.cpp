#include "study/render/formula.hpp"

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

std::string treeDot(const Settings& settings, const Chromosome& chromosome) {
    const DecodedChromosome decoded = decodeChromosome(settings, chromosome);
    std::ostringstream dot;
    dot << "digraph chromosome {\n"
           "  ordering=out;\n  forcelabels=true;\n"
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
            const std::string label =
                primitive                     ? std::string(primitive->dot)
                : variable >= 0               ? settings.trainingCases.nameOf(static_cast<std::size_t>(variable))
                : symbol == constantTerminal ? shortestNumber(tree.constant(node))
                                              : symbolText(symbol);
            dot << "  " << id(gene, node) << " [label=" << dotText(label);
            // A column's name longer than a symbol gets a box of its own size.
            if (utf8Characters(label).size() > 2) dot << ", shape=box, style=rounded, fixedsize=false";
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
        dot << "  scale_b [label=" << dotText(shortestNumber(decoded.scaling.b)) << ", shape=box, fixedsize=false];\n"
            << "  scale_times [label=" << dotText("×") << ", style=filled, fillcolor=\"#e8e8e8\"];\n"
            << "  scale_times -> scale_b;\n  scale_times -> " << sum << ";\n"
            << "  scale_a [label=" << dotText(shortestNumber(decoded.scaling.a)) << ", shape=box, fixedsize=false];\n"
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
    return renderOutput(path, {"dot", format}, treeDot(settings, chromosome), "graphviz to draw trees");
}

}  // namespace gep::study
