/*
 * Turns chromosome text into a checked row, decodes a row into expression nodes plus scaling, and
 * computes predictions from the result. Reading and decoding are separate steps, and predictRows
 * takes the nodes and scaling that decodeChromosome filled. Use the same settings throughout,
 * since they fix the gene count and gene length.
 */
#include "study/analysis/chromosome.hpp"

#include <stdexcept>

#include "core/text.hpp"
#include "expression/vector_math.hpp"
#include "population/chromosome_text.hpp"

namespace gep::study {

std::optional<std::string> chromosomeError(const Settings& settings, const std::string& text) {
    Chromosome chromosome;
    // The parsed row is discarded; an empty result means the text was read without error.
    return readChromosome(settings, withoutSpreadsheetGuard(text), chromosome);
}

Chromosome chromosomeRow(const Settings& settings, const std::string& text) {
    Chromosome chromosome;
    if (const auto error = readChromosome(settings, withoutSpreadsheetGuard(text), chromosome)) {
        throw std::invalid_argument(*error);
    }
    return chromosome;
}

DecodedChromosome decodeChromosome(const Settings& settings, const Chromosome& row,
                                   const std::optional<LinearScaling>& scaling) {
    // The grids hold a single row, hence the index 0 passed below.
    DecodedChromosome decoded{ExpressionGrid(1, settings), ValueGrid(1, settings),
                              std::vector<GeneNodes>(static_cast<std::size_t>(settings.genes)), LinearScaling{}};
    decodeRow(settings, row, 0, decoded.grid, decoded.values);
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        // Genes lie end to end in the codes: with geneLength 5, gene 2 starts at code 10.
        readGeneNodes(settings, row.codes.data() + gene * settings.geneLength, row.constants,
                      decoded.genes[static_cast<std::size_t>(gene)]);
    }
    // Without linear scaling, a scaling passed in is ignored and the default one stays.
    if (!settings.linearScaling) return decoded;
    // A given scaling is used as it is; otherwise scalingOf derives one from the decoded row.
    decoded.scaling = scaling ? *scaling : scalingOf(settings, decoded.grid, decoded.values, 0);
    return decoded;
}

std::vector<double> predictionsOf(const Settings& settings, const DecodedChromosome& decoded, const double* inputs,
                                  std::size_t rows) {
    NodeEvaluator evaluator;
    if (settings.scoreByError) evaluator.vectorRules = vectorRuleOf;
    std::vector<double> predictions(rows);
    predictRows(settings, decoded.genes, decoded.scaling, inputs, rows, evaluator, predictions.data());
    return predictions;
}

}  // namespace gep::study
