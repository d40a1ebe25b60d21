/*
 * Prints one chromosome as level lines, infix genes, a simplified formula and a fitness, and can
 * also draw its tree. The callback from addShowCommand gathers the chromosome from the parsed
 * argument and the leftover words, since a leading "-" can make the parser treat it as an option,
 * and passes it to showCommand. There the chromosome and the tree path are checked before anything
 * is printed, then one decoded row serves the text and one scoring pass the fitness. The drawing
 * comes last.
 */
#include <iostream>
#include <memory>

#include "expression/decode.hpp"
#include "study/commands/command_line.hpp"
#include "study/io/output.hpp"
#include "study/analysis/records.hpp"

namespace gep::study {

int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors, const Settings& settings,
                FormulaStyle style, const std::optional<std::string>& treeFile) {
    // This has to come before chromosomeRow, which turns the text into the row that decoding,
    // scoring and drawing all use.
    if (const auto error = chromosomeError(settings, chromosome)) {
        errors << "Invalid chromosome: " << *error << ".\n";
        return exitInvalidInput;
    }
    // A bad tree path is reported here, so the user does not get a full printout followed by a
    // refusal.
    if (treeFile) {
        if (const auto error = treePathError(*treeFile)) {
            errors << "Error: " << error->message << ".\n";
            return error->status;
        }
    }
    const Chromosome row = chromosomeRow(settings, chromosome);
    const DecodedChromosome decoded = decodeChromosome(settings, row);
    const ExpressionGrid& grid = decoded.grid;

    out << "Expression tree:\n+\n++\n";
    // The row holds a single chromosome, so its index is 0 here and in the evaluation status read
    // further down.
    for (std::int32_t level = 0; level < grid.levels; ++level) out << levelLine(grid, 0, level) << '\n';
    out << '\n';
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        out << "Gene " << gene << ": " << geneInfix(settings, decoded, gene, style) << '\n';
    }

    // scoreChromosome works in this state and leaves the validity of the row in it, so the state
    // must live until the status is read below.
    auto state = std::make_unique<ExperimentState>(settings);
    const std::int32_t fitness = scoreChromosome(settings, *state, row);

    // simplifiedFormula reports through these two: `simplified` turns false when the formula was
    // too large to simplify, and `invalidReason` is used only when no formula comes back.
    bool simplified = true;
    std::string invalidReason;
    const auto formula = simplifiedFormula(settings, row, style, &simplified, &invalidReason);
    // The reason is matched by its exact text, so changing the wording "division by zero" where it
    // is produced would drop the longer explanation here. Other reasons are printed as they are.
    out << "Formula: "
        << (formula                                ? *formula
            : invalidReason == "division by zero" ? std::string("invalid for evaluation (division by zero for every a)")
                                                   : "invalid for evaluation (" + invalidReason + ")");
    if (!simplified) out << "  (not simplified: too large to simplify in bounded time)";
    out << '\n';
    out << "Fitness: " << fitness;
    // The fitness is printed even for an invalid individual; this note tells the reader why it may
    // look odd beside the formula.
    if (state->evaluation.status[0] != IndividualStatus::valid) out << " (invalid for evaluation on a fitness case)";
    out << '\n';
    // By now the text is already out, so a failed drawing changes the exit status but loses none
    // of it.
    if (treeFile) {
        if (const auto error = drawTree(settings, row, *treeFile)) {
            errors << "Error: " << *error << ".\n";
            return exitOutputFailed;
        }
    }
    return exitSucceeded;
}

Command addShowCommand(CLI::App& app, SharedOptions& shared) {
    struct Options {
        std::string chromosome;
        std::optional<std::string> treeFile;
    };
    auto options = std::make_shared<Options>();
    CLI::App* show = app.add_subcommand("show", "a chromosome as level lines, infix genes and a formula");
    show->footer("Example: gep-study show -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'\n"
                 "A chromosome may begin with '-'; `--` before it is accepted too.");
    show->add_option("chromosome", options->chromosome, "the symbols of one chromosome");
    show->add_option("--tree", options->treeFile, "draw the expression tree with Graphviz (.svg, .pdf or .png)");
    show->allow_extras();  // a chromosome may begin with "-", which is not an option here
    addFormulaOption(show, shared);
    addSettingsOptions(show, shared);
    return {show, [options, show, &shared] {
                const auto settings = settingsOf(shared, std::cerr);
                if (!settings) return exitInvalidInput;
                // The chromosome may sit in the positional option or among the leftovers, so both
                // are joined into one list. Leftovers "--" and X become X alone; a positional X
                // with a leftover Y gives two words, and no argument gives none, both of which are
                // refused below.
                std::vector<std::string> words = show->remaining();
                if (!words.empty() && words.front() == "--") words.erase(words.begin());
                if (!options->chromosome.empty()) words.insert(words.begin(), options->chromosome);
                if (words.size() != 1) {
                    std::cerr << "Error: show takes one chromosome.\n";
                    return exitInvalidInput;
                }
                // Refuses a tree file that is also one of the command's input files, before
                // drawing could replace it.
                if (options->treeFile) {
                    if (const auto status =
                            outputOnInput(settingsInputs(shared, *settings), {"--tree", *options->treeFile}, std::cerr)) {
                        return *status;
                    }
                }
                return showCommand(words.front(), std::cout, std::cerr, *settings, formulaStyleOf(shared),
                                   options->treeFile);
            }};
}

}  // namespace gep::study
