/*
 * Describes every configuration setting as one entry of a constant table: its dotted name, a
 * wording for people, its kind of value, its range where it has one, and the member of
 * ExperimentConfig that holds it. Entries point at members rather than at values, so one table
 * serves any number of configuration objects and holds no state of its own. Operators come as twin
 * entries, a count and a rate, built by two helpers so that both halves take the same shape. Code
 * that has a name from outside passes it to the lookup at the end and works from the entry it gets
 * back.
 */
#include "core/setting_keys.hpp"

namespace gep {

namespace {

using C = ExperimentConfig;
using S = Settings;
// The ceiling for settings limited only by what a 32-bit integer holds, such as runs, generations
// and each transposon length. It is held in 64 bits because the table's bounds go past that size:
// the split seed may reach 4294967295. A value under this ceiling can still be too large in
// combination. Generations times chromosome length may be at most 2^26, or 67,108,864, so a
// chromosome of 64 positions allows 1,048,576 generations at most.
constexpr std::int64_t most = largestInt32Setting;
// Bounds the number of genes, the head length, the selection slots and, by default, the operator
// counts, so a change here moves all of them together. It has to stand before countKey, whose
// default argument names it. As with the other bounds, it covers one setting at a time: with the
// classic sampler, slots times population may be at most 32,767, so a population of 100 leaves
// room for 327 slots per individual.
constexpr std::int64_t drawBound = largestDrawBound;

// Builds the entry for an operator given as a whole number. The strength and derived arguments are
// pointers to members: they name a field without an object, and a reader joins them to a
// particular ExperimentConfig or Settings. The matching rateKey call must pass the same two
// members, since both keys describe one strength. With different members the compiler would not
// object, but the two keys would no longer speak of the same operator. The upper bound is a
// parameter because mutation points are counted over positions, not individuals, and have a limit
// of their own.
constexpr SettingKey countKey(std::string_view name, std::string_view words, std::string_view meaning,
                              OperatorStrength C::*strength, std::int32_t S::*derived, std::string_view rateName,
                              std::int64_t high = drawBound) {
    // Zero is allowed, so an operator can be switched off by its count. The partner's name goes
    // into otherForm as plain text that nothing checks at compile time: renaming a key means
    // changing its own entry and the string in its twin. For example, operators.inversion names
    // operators.inversion_rate, and that entry names operators.inversion in return. Designated
    // initialisers must follow the order in which SettingKey declares its members, so a new member
    // cannot be slipped in at just any place.
    return {.name = name, .words = words, .type = KeyType::count, .low = 0, .high = high, .meaning = meaning,
            .strength = strength, .derived = derived, .otherForm = rateName};
}

// Builds the other half of a pair, the same operator strength given as a share. What it is a share
// of depends on the operator and is told in the meaning text: positions for mutation, the
// population for most others, half the population for the two recombinations. With a population of
// 50, a rate of 0.2 stands for 10 individuals under inversion, but for 5 pairs under one-point
// recombination, because 50 individuals make 25 pairs.
constexpr SettingKey rateKey(std::string_view name, std::string_view words, std::string_view meaning,
                             OperatorStrength C::*strength, std::int32_t S::*derived, std::string_view countName) {
    // Unlike countKey, this sets neither low nor high, so both keep whatever SettingKey gives them
    // by default and must not be read as the range of a rate. The derived member is the same
    // whole-number field the count uses, because either form ends as a number of points,
    // individuals or pairs per generation.
    return {.name = name, .words = words, .type = KeyType::rate, .meaning = meaning, .strength = strength,
            .derived = derived, .otherForm = countName};
}

}  // namespace

// The array's size comes from Key::count_, so a new entry needs a new enumerator too. One entry
// too many does not compile, but one too few does, leaving a blank entry at the end. Entries of
// type number carry their limits only as text. Limits on products are also only told in the
// meanings: with population 1000, 2 genes, head 100 and largest arity 2, the tail is 101 and 1000
// × 2 × 101 × 101 = 20,402,000 exceeds 16,777,216, though each value fits its own range. Entries
// of type cases name two members, the file's path and the cases.
const std::array<SettingKey, static_cast<std::size_t>(Key::count_)> settingKeys = {{
    {.name = "experiment.runs", .words = "runs", .type = KeyType::integer, .low = 1, .high = most,
     .meaning = "runs per experiment", .integer = &C::runs},
    {.name = "experiment.generations", .words = "generations", .type = KeyType::integer, .low = 1, .high = most,
     .meaning = "generations per run; generations × chromosome length at most 2^26 (the record of a run)",
     .integer = &C::generations},
    {.name = "experiment.population", .words = "population size", .type = KeyType::integer, .low = 1,
     .high = mostWidePositions,
     .meaning = "individuals; population × chromosome length at most 32,767 (16,777,216 with the wide sampler), "
                "population × cases at most 134,217,728 (the case sums of a population)",
     .integer = &C::population},
    {.name = "experiment.max_regenerations", .words = "fresh populations allowed", .type = KeyType::integer,
     .low = 0, .high = mostRegenerations,
     .meaning = "fresh populations at generation 0 before a run counts as extinct (an unreachable target "
                "costs at most that many per run)",
     .note = "at most 10000", .integer = &C::maxRegenerations},
    {.name = "experiment.max_evaluations", .words = "model evaluations per run", .type = KeyType::integer,
     .low = 0, .high = mostEvaluations,
     .meaning = "the model evaluations a run may use, 0 for no limit, else at least the population: each "
                "individual scored counts one, and so does each evaluation of a model on the training cases "
                "while constants are fitted (residuals, derivatives, errors); a run ends before a generation "
                "that would go past it (docs/method.md)",
     .integer = &C::maxEvaluations, .writtenWhenSet = true},
    {.name = "experiment.stop_when_exact", .words = "stop when exact", .type = KeyType::flag,
     .meaning = "a run ends after the first generation whose best individual's training RMSE (of its scaled "
                "predictions under linear scaling, weighted with weights) is at most 1e-10 of the targets' "
                "standard deviation (docs/method.md)",
     .flag = &C::stopWhenExact, .values = "true or false", .writtenWhenSet = true},
    {.name = "experiment.independent_runs", .words = "independent runs", .type = KeyType::flag,
     .meaning = "each run draws from a generator seeded for it alone (from the seed and the run's index, "
                "docs/method.md) instead of going on from the run before, so that the runs of one seed can run "
                "on several threads",
     .flag = &C::independentRuns, .values = "true or false", .writtenWhenSet = true},
    {.name = "experiment.cache_mib", .words = "gene-value cache (MiB)", .type = KeyType::integer, .low = 1,
     .high = largestCacheMib,
     .meaning = "memory of the remembered gene values, in MiB, shared out among the experiments that run at once in "
                "threads; results do not depend on it",
     .note = "memory of remembered gene values; results do not depend on it", .integer = &C::cacheMib},
    {.name = "experiment.sampler", .words = "sampler", .type = KeyType::text,
     .meaning = "the generator of the draws: classic (15-bit numbers; population × chromosome length and "
                "selection_slots × population at most 32,767) or wide (mt19937_64, for larger populations; "
                "docs/method.md)",
     .text = &C::sampler, .values = "classic or wide", .writtenWhenSet = true},
    {.name = "chromosome.genes", .words = "number of genes", .type = KeyType::integer, .low = 1, .high = drawBound,
     .meaning = "genes per chromosome, linked by addition", .integer = &C::genes},
    {.name = "chromosome.head", .words = "head length", .type = KeyType::integer, .low = 1, .high = drawBound,
     .meaning = "head length; the tail is head × (largest arity − 1) + 1; population × genes × (head + 1) × "
                "tail at most 16,777,216 (the cells of the level grids)",
     .note = "population x genes x (head + 1) x tail at most 16777216", .integer = &C::head},
    {.name = "chromosome.functions", .words = "function set", .type = KeyType::text,
     .meaning = "functions by symbol or name, each listed once, in any order: a text of symbols (\"+-*/\"), or names "
                "(\"add, sub\" or [\"add\", \"sub\"]) from the table of symbols; code k is the k-th listed",
     .text = &C::functions},
    {.name = "chromosome.linking", .words = "linking function", .type = KeyType::text,
     .meaning = "the two-argument function that links the genes' values, left to right: ((g0 ∘ g1) ∘ g2) ∘ …; "
                "\"+\" makes no check (a sum), any other checks its domain as the evaluator does",
     .text = &C::linking},
    {.name = "constants.count", .words = "constants per gene", .type = KeyType::integer, .low = 0,
     .high = mostConstants,
     .meaning = "random numerical constants per gene (0: none); with them the terminal ? and a domain Dc of "
                "tail positions after each tail, see docs/method.md",
     .integer = &C::constantCount},
    {.name = "constants.low", .words = "lowest constant", .type = KeyType::number,
     .meaning = "the lowest constant", .number = &C::constantLow, .values = "a number"},
    {.name = "constants.high", .words = "highest constant", .type = KeyType::number,
     .meaning = "the highest constant; constants are low + step × k, k from 0 to round((high − low) / step), "
                "at most 32,767",
     .number = &C::constantHigh, .values = "a number ≥ low"},
    {.name = "constants.step", .words = "constant step", .type = KeyType::number,
     .meaning = "the step between constants", .number = &C::constantStep, .values = "a number > 0"},
    {.name = "constants.optimise", .words = "constant fitting", .type = KeyType::text,
     .meaning = "lm: before each generation is scored, the constants each individual reads (and a and b under "
                "linear scaling) are fitted to the training cases by Levenberg–Marquardt and written back, as "
                "any finite numbers (docs/method.md); none: constants stay on their grid",
     .text = &C::constantOptimiser, .values = "none or lm", .writtenWhenSet = true},
    {.name = "constants.iterations", .words = "fitting steps", .type = KeyType::integer, .low = 1, .high = 1000,
     .meaning = "with constants.optimise = lm: the most Levenberg–Marquardt steps (each one Jacobian) an "
                "individual's constants take per generation",
     .integer = &C::optimiserIterations, .writtenWhenSet = true},
    {.name = "constants.solver", .words = "fitting's solver", .type = KeyType::text,
     .meaning = "with constants.optimise = lm: qr, each step by the QR factorisation of the Jacobian (MINPACK's "
                "method), or normal, by the normal equations and Cholesky's factorisation, QR where they are not "
                "positive definite, values and the derivatives each node depends on in one pass (docs/method.md)",
     .text = &C::constantSolver, .values = "qr or normal", .writtenWhenSet = true},
    {.name = "fitness.cases", .words = "fitness cases", .type = KeyType::cases,
     .meaning = "a CSV file of cases, relative to the configuration file; empty for the ten cases of "
                "a⁴ + a³ + a² + a",
     .note = "the ten cases of a^4+a^3+a^2+a", .text = &C::casesFile, .cases = &C::cases},
    {.name = "fitness.absolute_error", .words = "absolute error", .type = KeyType::number,
     .meaning = "a case missed by at most this much counts as hit", .number = &C::absoluteError},
    {.name = "fitness.per_case_ceiling", .words = "fitness per case", .type = KeyType::integer, .low = 1,
     .high = most, .meaning = "the most one case adds; the maximum fitness is this × cases",
     .integer = &C::perCaseCeiling},
    {.name = "fitness.measure", .words = "fitness measure", .type = KeyType::text,
     .meaning = "absolute, relative (error in percent of the target), hits, rmse, mae (mean absolute error), mse "
                "(mean squared error) or r2; see docs/method.md",
     .text = &C::measure},
    {.name = "fitness.linear_scaling", .words = "linear scaling", .type = KeyType::flag,
     .meaning = "an individual's prediction is a + b × its value, a and b fitted to the targets by least squares "
                "(docs/method.md)",
     .flag = &C::linearScaling, .values = "true or false", .writtenWhenSet = true},
    {.name = "fitness.parsimony", .words = "parsimony", .type = KeyType::number,
     .meaning = "with tournaments: a contestant within less than this of the winner's fitness wins by having "
                "fewer expressed nodes (docs/method.md); 0 for none",
     .number = &C::parsimony, .values = "a number ≥ 0", .writtenWhenSet = true},
    {.name = "fitness.scoring", .words = "scoring", .type = KeyType::text,
     .meaning = "what tournaments, elitism and a run's best compare: fitness (the measure's whole numbers) or "
                "error (with measure rmse, mae or mse: the training error itself, as a double, lower better; parsimony "
                "is then relative to the error; docs/method.md)",
     .text = &C::scoring, .values = "fitness or error", .writtenWhenSet = true},
    {.name = "fitness.target", .words = "target column", .type = KeyType::text,
     .meaning = "the name of the target column of the cases file; empty for the last column",
     .text = &C::target},
    {.name = "fitness.test_cases", .words = "test cases", .type = KeyType::cases,
     .meaning = "a CSV file of held-out cases with the same columns; empty for none",
     .note = "no held-out cases unless test_fraction holds some", .text = &C::testCasesFile, .cases = &C::testCases},
    {.name = "fitness.test_fraction", .words = "test fraction", .type = KeyType::number,
     .meaning = "instead of a test file: this share of the cases held out (0 up to 1), chosen by the split's own "
                "generator (docs/method.md)",
     .number = &C::testFraction},
    {.name = "fitness.split_seed", .words = "split seed", .type = KeyType::integer, .low = 0, .high = 4294967295,
     .meaning = "the seed of the split's generator", .integer = &C::splitSeed},
    {.name = "fitness.missing_values", .words = "missing values", .type = KeyType::text,
     .meaning = "a row of the cases files with a missing value (an empty cell, NA, NaN, null, None or #N/A): "
                "refused, with what to do about it (refuse), or left out (drop)",
     .text = &C::missingValues, .values = "refuse or drop", .writtenWhenSet = true},
    countKey("operators.mutation_points", "mutation points", "head, tail and Dc positions drawn per generation",
             &C::mutation, &S::mutationPoints, "operators.mutation_rate", mostMutationPoints),
    rateKey("operators.mutation_rate", "mutation rate",
            "instead of the points: a rate of population × genes × (head + tail + Dc)", &C::mutation, &S::mutationPoints,
            "operators.mutation_points"),
    countKey("operators.root_transposition", "root transpositions", "individuals per generation",
             &C::rootTransposition, &S::rootTranspositions, "operators.root_transposition_rate"),
    rateKey("operators.root_transposition_rate", "root transposition rate",
            "instead of the count: a rate of the population", &C::rootTransposition, &S::rootTranspositions,
            "operators.root_transposition"),
    countKey("operators.insertion_transposition", "insertion transpositions", "individuals per generation",
             &C::insertionTransposition, &S::insertionTranspositions, "operators.insertion_transposition_rate"),
    rateKey("operators.insertion_transposition_rate", "insertion transposition rate",
            "instead of the count: a rate of the population", &C::insertionTransposition,
            &S::insertionTranspositions, "operators.insertion_transposition"),
    countKey("operators.gene_transposition", "gene transpositions", "individuals per generation",
             &C::geneTransposition, &S::geneTranspositions, "operators.gene_transposition_rate"),
    rateKey("operators.gene_transposition_rate", "gene transposition rate",
            "instead of the count: a rate of the population", &C::geneTransposition, &S::geneTranspositions,
            "operators.gene_transposition"),
    countKey("operators.one_point_pairs", "one-point recombination pairs", "pairs per generation",
             &C::onePointRecombination, &S::onePointPairs, "operators.one_point_rate"),
    rateKey("operators.one_point_rate", "one-point recombination rate",
            "instead of the pairs: a rate of half the population", &C::onePointRecombination, &S::onePointPairs,
            "operators.one_point_pairs"),
    countKey("operators.gene_recombination_pairs", "gene recombination pairs", "pairs per generation",
             &C::geneRecombination, &S::geneRecombinationPairs, "operators.gene_recombination_rate"),
    rateKey("operators.gene_recombination_rate", "gene recombination rate",
            "instead of the pairs: a rate of half the population", &C::geneRecombination,
            &S::geneRecombinationPairs, "operators.gene_recombination_pairs"),
    {.name = "operators.root_transposon_lengths", .words = "root transposon lengths", .type = KeyType::integers,
     .low = 1, .high = most, .meaning = "lengths a root transposon may have (at most head − 1 and tail + 2)",
     .integers = &C::rootTransposonLengths},
    {.name = "operators.insertion_transposon_lengths", .words = "insertion transposon lengths",
     .type = KeyType::integers, .low = 1, .high = most,
     .meaning = "lengths an insertion transposon may have (at most head − 1)",
     .integers = &C::insertionTransposonLengths},
    {.name = "operators.selection_slots", .words = "roulette slots per individual", .type = KeyType::integer,
     .low = 1, .high = drawBound,
     .meaning = "roulette slots per individual; × population at most 32,767 (2,147,483,647 with the wide sampler)",
     .integer = &C::selectionSlots},
    countKey("operators.inversion", "inversions",
             "individuals per generation whose head segment of one gene is reversed (needs head ≥ 2)", &C::inversion,
             &S::inversions, "operators.inversion_rate"),
    rateKey("operators.inversion_rate", "inversion rate", "instead of the count: a rate of the population",
            &C::inversion, &S::inversions, "operators.inversion"),
    countKey("operators.dc_inversion", "Dc inversions",
             "with constants: individuals per generation whose Dc segment of one gene is reversed", &C::dcInversion,
             &S::dcInversions, "operators.dc_inversion_rate"),
    rateKey("operators.dc_inversion_rate", "Dc inversion rate", "instead of the count: a rate of the population",
            &C::dcInversion, &S::dcInversions, "operators.dc_inversion"),
    countKey("operators.dc_transposition", "Dc transpositions",
             "with constants: individuals per generation with a stretch of one gene's Dc inserted elsewhere in it",
             &C::dcTransposition, &S::dcTranspositions, "operators.dc_transposition_rate"),
    rateKey("operators.dc_transposition_rate", "Dc transposition rate",
            "instead of the count: a rate of the population", &C::dcTransposition, &S::dcTranspositions,
            "operators.dc_transposition"),
    countKey("operators.constant_mutation", "constant mutations",
             "with constants: individuals per generation with one constant drawn afresh", &C::constantMutation,
             &S::constantMutations, "operators.constant_mutation_rate"),
    rateKey("operators.constant_mutation_rate", "constant mutation rate",
            "instead of the count: a rate of the population", &C::constantMutation, &S::constantMutations,
            "operators.constant_mutation"),
    {.name = "operators.tail_mutation", .words = "tail mutation", .type = KeyType::flag,
     .meaning = "without constants, with two terminals or more: mutation points in tails draw another terminal "
                "(docs/method.md)",
     .flag = &C::tailMutation, .values = "true or false", .writtenWhenSet = true},
    {.name = "selection.method", .words = "selection", .type = KeyType::text,
     .meaning = "roulette (slots in proportion to fitness) or tournament", .text = &C::selection},
    {.name = "selection.tournament_size", .words = "tournament size", .type = KeyType::integer, .low = 1,
     .high = mostWidePositions, .meaning = "individuals drawn per tournament, at most the population",
     .integer = &C::tournamentSize},
}};

// Finds the entry for a full dotted name. The result points into the table itself, so the caller
// neither owns nor frees it, and it stays valid however long the caller keeps it, even after the
// text passed as name is gone. Passing an operator entry's otherForm leads to its twin: from
// operators.mutation_points to operators.mutation_rate, and from there back again.
const SettingKey* findSettingKey(std::string_view name) {
    // The reference matters: the address of the loop variable is returned, and with a copy here it
    // would point at an object that ends with the loop. A plain scan from the front needs no
    // sorted table, so entries can stay grouped by section.
    for (const SettingKey& key : settingKeys) {
        // The comparison is exact, including case and the section prefix, so "runs" does not find
        // experiment.runs, and neither does "Experiment.runs". If two entries shared a name, the
        // earlier would be returned and the later could not be reached by name, so names have to
        // be unique.
        if (key.name == name) return &key;
    }
    // An unknown name is an ordinary outcome, reported as null without an exception or a message.
    // Callers must test the result before using it, above all when the name was typed by a user.
    return nullptr;
}

}  // namespace gep
