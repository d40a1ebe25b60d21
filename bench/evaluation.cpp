// Evaluation on large data against the same expressions written by hand: 10,000 rows of five
// variables, a population of 30 chromosomes taken from real runs (the distinct best individuals
// of `gep-study trace --seed S` for S = 1 to 4 on these rows, in that order, head 8, 4 genes,
// functions + - * / Q, the RMSE), scored by the engine from a fresh gene cache (every gene
// evaluated anew) and by plain C++ loops, one per chromosome, that compute its genes' sum on
// every row and the same fitness. Both give the same fitness to each individual (checked first).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "evolution/run.hpp"

namespace {

// Sets the size of a speed comparison in which one fixed set of rows and 30 chromosomes is scored
// twice, by the engine from an emptied gene cache and by compiled formulas. The rows are built
// once and shared: they become the engine's cases and are read directly by the hand loops. The
// hand-written benchmark first scores all individuals both ways and stops the program on a
// mismatch, so a timing is taken only for equal results. This constant also divides the squared
// error and scales the rates, so the two sides must keep using it together.
constexpr std::size_t rows = 10000;

// The rows: each variable v at row r is 1 + the fractional part of (r + 1) x its own irrational
// step, and f = a b + c d e - a / e (written by `gep-study`'s cases file of the same numbers).
struct Columns {
    // The six vectors are parallel: index r in each belongs to the same row. The first five are
    // inputs and f is the target.
    std::vector<double> a, b, c, d, e, f;
};

// Built on the first call and kept for the whole program, so the references and raw pointers taken
// from it stay valid. A first call inside a timed loop would count the building, but both users
// reach it beforehand through the settings.
const Columns& data() {
    static const Columns columns = [] {
        // One step for each variable, in the order of the pointers below. As a step is not a whole
        // number and its multiples wrap at 1, the columns spread over their range without a random
        // generator and are the same in each run.
        const double steps[5] = {0.6180339887498949, 0.41421356237309515, 0.7320508075688772, 0.2360679774997898,
                                 0.6457513110645907};
        Columns made;
        std::vector<double>* variables[5] = {&made.a, &made.b, &made.c, &made.d, &made.e};
        for (std::size_t r = 0; r < rows; ++r) {
            for (int v = 0; v < 5; ++v) {
                // Counting from r + 1 keeps row 0 from being 1 in every column: there a is 1.618,
                // b 1.414, c 1.732, d 1.236 and e 1.646.
                const double x = static_cast<double>(r + 1) * steps[v];
                // The fractional part lies in [0, 1), so values stay from 1 up to 2. Dividing by a
                // column or taking its root is therefore always finite. For a at r = 1, x is 1.236
                // and the value is 1.236.
                variables[v]->push_back(1 + (x - std::floor(x)));
            }
            // Must follow the inner loop, which has just appended element r to the five inputs.
            // Row 0 gives 2.288 + 3.523 - 0.983, about 4.83.
            made.f.push_back(made.a[r] * made.b[r] + made.c[r] * made.d[r] * made.e[r] - made.a[r] / made.e[r]);
        }
        return made;
    }();
    return columns;
}


// Each string is four genes of 17 symbols, 8 of head and 9 of tail, one after another without
// separators. Position k here is tied to the k-th loop of handWrittenLoops, so adding, removing or
// reordering an entry means doing the same there and changing the array sizes of 30.
const std::array<std::string_view, 30> chromosomes = {
    "Qc-a-b**ecabbdbbd+/deQc/*cdabddbbc-eQ*ceedabeebadbe-dQadeQQacdeeaadc",
    "/*abQcQ-ebeeaeaab*ee*+/bdaeabacdca*d-+/eQ+aeebbcaab--c*ebceaabcaabcb",
    "/*abQcQ-ebeeaeaab*ee*+/bdaeabacdca*d-+/eQ+aeebbcaab-eeadbccbdcbacdbc",
    "/*abQcQ-ebeeaeaab*ee*+/b-aeabacdca*d-+/eQ*aeebbcaab--c*bbceaabcaabcb",
    "*dee*+/baeabacdca/*abQcQ-ebeeaeaab*d-+/eQ*aeebbcaab--c*bbceaabcaabcb",
    "-++ecb/Qbbcddaaca*dee*+/baeabacdca*QbcbQdabdbbbdebe-dQadeaQacdeeaadc",
    "*QbcbQd-bdbbbdebe-++ecb/Qbbcddaaca*dee*+/baeabacdca-dQadeaQacdeeaadc",
    "*QbcbQd-bdbbbdebe-++ecb/Qbbcddaaca*dee*+*baeabacdca-dQadeaQacdeeaadc",
    "-++ecb/Qbbcddaaca*QbcbQd-bdbbbdebe*dee*++baeabacdca-dQadeaQacdeeaadc",
    "-++ecb/Qbbcddaaca*QbcbQd-bdbbbdebe*dee*++baeabacdca-dQadea*acdeeaadc",
    "-*+ecb/Qbbcddaaca*QbcbQd-bdbbbdebe*dee*++baeabacdca-dQaQeb*acdeeaadc",
    "-*+ecb/Qbbcddaaca*QbceQd-bdbbbdebe*dee*++baeabacdca-dQaQeb*acdeeaadc",
    "-*+ecb/Qbbcddaaca*QbceQd-bdbbbdebe*dee*++baeabacdca-dQdQeb*acdeeaadc",
    "*QbceQd-bdbbbdebe-*+ecb/Qbbcddaaca*dee*++baeabacdca-dQdQeb*acdeeaadc",
    "*bbceQd-bdbbbdebe-*+ecb/Qbbcddaaca*dee*++*aeabacdca-dQdQeb*acdeeaadc",
    "*bbc-Qa-bdbbbdebe-*+ecb/Qbbcddaaca*dee/++*aeabacdca-dQbQeb*acdeeaadc",
    "*bbc-Qa-bdbbbdebe-*+ecb/Qbbcddaaca*dee/++*aeabacdca-dQbQebeacdeeaadc",
    "-++*c+-beebceeebcQbQ/*eQ*dbcabdbddQb+ab-c*dceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb+ab-c*dceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQbceb+abdceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQbcea+abdceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/eb/abdceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/eb/bbdceecbede-c-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/eb/bbdceecbede-b-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/ec/bbdceecbede-b-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/eb/abdceecbede-b-+*/dcdbbbcbcdd",
    "Qb/eb/ebdceecbede-++*c+-beebceeebc*a/ebeebabbdecbbd-b-+*/dcdbbbcbcdd",
    "-++*c+-beebceeebc*a/ebeebabbdecbbdQb/ebQabdceecbede-b-+*/dcdbbbcbcdd",
    "Qb/eb/ebdceecbede-++*c+-beebceeebcQaQ/Q*+dabbdecede-b-+*/Qcdbbbcbcdd",
    "Qb/eb/ebdceecbede-++*c+-beebceeebcQaQ/Qe+dabbdecede-b-+*/Qcdbbbcbcdd",
};

// Builds the same problem for any population size, so that the shared and the unshared engine
// benchmarks differ only in how many individuals one scoring call holds.
gep::Settings largeDataSettingsOf(std::int64_t population) {
    gep::ExperimentConfig config;
    config.population = population;
    config.head = 8;
    config.genes = 4;
    config.functions = "+-*/Q";
    config.measure = "rmse";
    // Only scoring runs here; no operator (a population of one could not hold their counts).
    for (gep::OperatorStrength* strength : {&config.rootTransposition, &config.insertionTransposition,
                                            &config.geneTransposition, &config.onePointRecombination,
                                            &config.geneRecombination}) {
        *strength = {0, {}};
    }
    // A tournament of one fits even the population of one used by the unshared benchmark.
    config.tournamentSize = 1;
    const Columns& columns = data();
    // The names fix the variable order a to e, the inputs start empty for the loop below, and the
    // targets are copied whole because they are already in row order.
    config.cases = {U"abcde", {}, columns.f};
    for (std::size_t r = 0; r < rows; ++r) {
        // Inputs go in row by row, not column by column: variable v of row r lands at index 5r +
        // v, so c of row 2 is element 12. The order of this list must match the names given above.
        for (const std::vector<double>* v : {&columns.a, &columns.b, &columns.c, &columns.d, &columns.e}) {
            config.cases.inputs.push_back((*v)[r]);
        }
    }
    return gep::resolveConfig(config);
}

// Resolved once with a population equal to the number of chromosomes. The benchmarks hold
// references to it, which its static lifetime keeps valid.
const gep::Settings& largeDataSettings() {
    static const gep::Settings settings = largeDataSettingsOf(static_cast<std::int64_t>(chromosomes.size()));
    return settings;
}

// The fitness of the RMSE measure from the values of one individual on every row, in row order
// as the engine sums them.
template <class Value>
[[gnu::always_inline]] inline std::int32_t handFitness(const Columns& v, double maximum, Value value) {
    const double* f = v.f.data();
    double squares = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        // Target minus value, accumulated one row at a time from row 0. Floating-point addition
        // depends on its order, so splitting or reordering this sum could change the last digits
        // and, near a whole number, the fitness.
        const double error = f[r] - value(v, r);
        squares += error * error;
    }
    const double deviation = std::sqrt(squares / static_cast<double>(rows));
    // The result is cut to a whole number: with a maximum of 1000, a deviation of 0.5 gives 666
    // and a deviation of 0 gives 1000. The finite test comes before the conversion because turning
    // a NaN into an integer is undefined; such an individual gets 0.
    return std::isfinite(deviation) ? static_cast<std::int32_t>(maximum / (1 + deviation)) : 0;
}

// Gives each lambda below the five columns under their one-letter names, so a formula can be
// compared with its chromosome. It needs a parameter called v in scope, and marks the pointers as
// possibly unused because many formulas read only some columns.
#define HAND_COLUMNS                                                                                    \
    [[maybe_unused]] const double *a = v.a.data(), *b = v.b.data(), *c = v.c.data(), *d = v.d.data(),         \
                                  *e = v.e.data();

// Each chromosome above as a plain expression of the columns: its genes' sum, gene 0 first.
[[gnu::always_inline]] inline std::array<std::int32_t, 30> handWrittenLoops(const Columns& columns, double maximum) {
    // Each statement below stores one result and advances k by one, so the order of the statements
    // is the order of the chromosomes. Every lambda has its own type, which gives each formula its
    // own copy of the row loop with the formula inlined instead of a call through a pointer.
    std::size_t k = 0;
    std::array<std::int32_t, 30> fitness{};

    // A gene is read level by level, each function taking the next unread symbols as its
    // arguments. In the second gene, +/deQc, + takes / and d, / takes e and Q, and Q takes c,
    // giving e / sqrt(c) + d. The gene's other symbols are not read. Q is the square root.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((std::sqrt(c[r])) + ((e[r] / std::sqrt(c[r])) + d[r])) + (e[r] - std::sqrt((c[r] * e[r])))) + (d[r] - std::sqrt(a[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((b[r] * std::sqrt(c[r])) / a[r])) + (e[r] * e[r])) + (d[r] * ((e[r] + std::sqrt(e[r])) - ((e[r] + b[r]) / a[r])))) + (((b[r] * c[r]) - e[r]) - c[r]); });
    // The last gene reads -ee, so it adds e - e. It is written out, not dropped, to keep the
    // formula a literal copy of the four genes.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((b[r] * std::sqrt(c[r])) / a[r])) + (e[r] * e[r])) + (d[r] * ((e[r] + std::sqrt(e[r])) - ((e[r] + b[r]) / a[r])))) + (e[r] - e[r]); });
    // One changed symbol in the third gene, + to * at its eighth place, turns (e + b) / a into (e
    // b) / a.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((b[r] * std::sqrt(c[r])) / a[r])) + (e[r] * e[r])) + (d[r] * ((e[r] + std::sqrt(e[r])) - ((e[r] * b[r]) / a[r])))) + (((b[r] * c[r]) - b[r]) - c[r]); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((d[r] * e[r])) + ((b[r] * std::sqrt(c[r])) / a[r])) + (d[r] * ((e[r] + std::sqrt(e[r])) - ((e[r] * b[r]) / a[r])))) + (((b[r] * c[r]) - b[r]) - c[r]); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] + c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (std::sqrt(c[r]) * b[r])) + (d[r] - std::sqrt(a[r])); });
    // The same four gene values as the loop before, added in another order. The sum keeps the
    // chromosome's own gene order because rounding can differ between orders.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((std::sqrt(c[r]) * b[r])) + ((e[r] + c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    // The formula repeats the one above: the chromosomes differ only at the eighth symbol of the
    // third gene, and *de ends after three. The loop stays, since the engine has an individual to
    // score here too.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((std::sqrt(c[r]) * b[r])) + ((e[r] + c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] + c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (std::sqrt(c[r]) * b[r])) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] + c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (std::sqrt(c[r]) * b[r])) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    // The second symbol of the first gene is now *, so e + c becomes e c.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (std::sqrt(c[r]) * b[r])) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (std::sqrt(c[r]) * b[r])) + (d[r] * e[r])) + (d[r] - std::sqrt(a[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (std::sqrt(c[r]) * b[r])) + (d[r] * e[r])) + (d[r] - std::sqrt(d[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((std::sqrt(c[r]) * b[r])) + ((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(d[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((b[r] * b[r])) + ((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(d[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((b[r] * b[r])) + ((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(b[r])); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((b[r] * b[r])) + ((e[r] * c[r]) - (b[r] + (std::sqrt(b[r]) / b[r])))) + (d[r] * e[r])) + (d[r] - std::sqrt(b[r])); });
    // The first gene, -++*c+-beebce, fills three levels below its root: the left + takes * and c,
    // the right + takes + and -, and the last six symbols feed *, + and - in pairs.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + std::sqrt(b[r])) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    // The third gene reads only Qb, so changes after its second symbol leave the value alone. This
    // is why neighbouring loops here share one formula.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (c[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    // The second symbol of the last gene changes from c to b, which replaces only the first
    // operand of its outer subtraction.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (b[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (b[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (b[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((std::sqrt(b[r])) + (((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + (b[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return ((((((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + (a[r] * (e[r] / b[r]))) + std::sqrt(b[r])) + (b[r] - (((b[r] / b[r]) + d[r]) - (c[r] * d[r]))); });
    // Here the last gene has Q where the earlier ones had d, so the d inside the sum becomes
    // sqrt(b), the b being the next unread symbol.
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((std::sqrt(b[r])) + (((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + std::sqrt(a[r])) + (b[r] - (((b[r] / b[r]) + std::sqrt(b[r])) - (c[r] * d[r]))); });
    fitness[k++] = handFitness(columns, maximum, [](const Columns& v, std::size_t r) { HAND_COLUMNS return (((std::sqrt(b[r])) + (((b[r] * e[r]) + c[r]) - ((e[r] + b[r]) + (c[r] - e[r])))) + std::sqrt(a[r])) + (b[r] - (((b[r] / b[r]) + std::sqrt(b[r])) - (c[r] * d[r]))); });
    return fitness;
}

// The loops as the build compiles plain code, and compiled for AVX2 as the engine's kernels are
// where the processor has it.
std::array<std::int32_t, 30> handWrittenFitness(const Columns& columns, double maximum) {
    // The loops are forced inline, so this function holds its own copy of them, built with the
    // build's default instruction set.
    return handWrittenLoops(columns, maximum);
}

// The forced inlining matters here: a loop merely called from this function would keep the default
// instruction set and the two variants would time the same code. The target adds AVX2 but does not
// itself turn on fused multiply-add, so products and sums still round separately. The processor
// must have AVX2.
[[gnu::target("avx2")]] std::array<std::int32_t, 30> handWrittenFitnessAvx2(const Columns& columns, double maximum) {
    return handWrittenLoops(columns, maximum);
}

using HandWritten = std::array<std::int32_t, 30> (*)(const Columns&, double);

// The chromosomes from `first` on, as many as the population of `settings`.
std::unique_ptr<gep::ExperimentState> populationState(const gep::Settings& settings = largeDataSettings(),
                                                      std::size_t first = 0) {
    // The state is sized by the same settings that supply the symbol table and the population
    // count below, so callers must score it with those settings.
    auto state = std::make_unique<gep::ExperimentState>(settings);
    for (std::int32_t k = 0; k < settings.population; ++k) {
        // Needs first + population to be at most 30. The callers pass either 0 with a population
        // of 30, or an index k with a population of one.
        const std::string_view chromosome = chromosomes[first + static_cast<std::size_t>(k)];
        auto codes = state->population.codeRow(k);
        for (std::size_t p = 0; p < chromosome.size(); ++p) {
            // The characters go in unchanged order, so symbol p of gene g is at 17g + p. The codes
            // come from these settings' own table, which must know the five functions and the
            // variables a to e.
            codes[p] = gep::symbolToCode(settings.symbols, chromosome[p]);
        }
    }
    return state;
}

// The engine: every gene of the population evaluated on every row (the remembered genes are
// forgotten first) and scored.
void BM_EvaluateLargeDataEngine(benchmark::State& bench) {
    const gep::Settings& settings = largeDataSettings();
    auto state = populationState();
    // Kept outside the loop so that its construction is not timed; only emptying it is.
    gep::GeneValueCache cache(settings);
    for (auto _ : bench) {
        // Without this, from the second iteration on the genes would already be remembered and the
        // loop would time lookups instead of evaluation. Genes shared by several individuals can
        // still be reused within one iteration.
        gep::forgetGenes(cache);
        gep::scorePopulationFromCache(settings, cache, state->population, state->evaluation, state->scores);
        benchmark::DoNotOptimize(state->scores.fitness.data());
    }
    // Counts one row for each individual: an iteration adds 10,000 x 30 = 300,000, which the
    // library divides by the measured time. Converting the iteration count first makes the whole
    // product floating point, so it cannot overflow an integer.
    bench.counters["rows/s"] = benchmark::Counter(static_cast<double>(bench.iterations()) * rows * settings.population,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateLargeDataEngine)->Unit(benchmark::kMillisecond);

// The engine again, without the genes that individuals share: each individual scored on its own
// with the remembered genes forgotten first, so that every gene of every individual is evaluated.
void BM_EvaluateLargeDataEngineUnshared(benchmark::State& bench) {
    // Static because it is the same for each time the library calls this function, and resolving
    // it again would copy all the rows once more.
    static const gep::Settings single = largeDataSettingsOf(1);
    std::vector<std::unique_ptr<gep::ExperimentState>> states;
    // One state for each chromosome, prepared before timing starts, so the loop does not pay for
    // allocating states or translating symbols.
    for (std::size_t k = 0; k < chromosomes.size(); ++k) states.push_back(populationState(single, k));
    // One cache can serve all the states because they were built from the same settings.
    gep::GeneValueCache cache(single);
    for (auto _ : bench) {
        for (auto& state : states) {
            // Emptied for each individual, not once an iteration. The second and third
            // chromosomes, for example, have their first three genes in common, and the third
            // would otherwise find them already evaluated.
            gep::forgetGenes(cache);
            gep::scorePopulationFromCache(single, cache, state->population, state->evaluation, state->scores);
            benchmark::DoNotOptimize(state->scores.fitness.data());
        }
    }
    // The population is one here, so the number of chromosomes takes its place. An iteration again
    // counts 300,000 rows, which keeps this rate comparable with the other benchmarks.
    bench.counters["rows/s"] = benchmark::Counter(static_cast<double>(bench.iterations()) * rows *
                                                      static_cast<double>(chromosomes.size()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateLargeDataEngineUnshared)->Unit(benchmark::kMillisecond);

// The same expressions written by hand.
void BM_EvaluateLargeDataHandWritten(benchmark::State& bench, HandWritten loops) {
    const gep::Settings& settings = largeDataSettings();
    // Both score every individual alike, or the pair measures different work.
    auto state = populationState();
    // A new cache makes the reference scores come from genes evaluated in this call, and this
    // single scoring stays outside the timed loop.
    gep::GeneValueCache fresh(settings);
    gep::scorePopulationFromCache(settings, fresh, state->population, state->evaluation, state->scores);
    // The hand loops get the engine's own maximum, so both sides scale the fitness alike.
    const auto hand = loops(data(), static_cast<double>(settings.maximumFitness));
    for (std::size_t k = 0; k < hand.size(); ++k) {
        // The comparison is exact, on whole numbers. It covers the chromosome strings, their
        // translation and the formulas at once: a formula placed at the wrong index shows up here
        // unless the two fitnesses happen to coincide.
        if (hand[k] != state->scores.fitness[k]) {
            std::fprintf(stderr, "individual %zu: the engine scores %d, the hand-written loop %d\n", k,
                         state->scores.fitness[k], hand[k]);
            // Ends the whole program, not just this benchmark, so no time is reported for loops
            // that compute something else.
            std::abort();
        }
    }
    // The rows already exist, so data() only returns its reference here. One iteration runs all 30
    // loops, the same individuals as one engine iteration.
    for (auto _ : bench) benchmark::DoNotOptimize(loops(data(), static_cast<double>(settings.maximumFitness)));
    bench.counters["rows/s"] = benchmark::Counter(static_cast<double>(bench.iterations()) * rows * settings.population,
                                                  benchmark::Counter::kIsRate);
}
// The word plain becomes part of the benchmark's name and the function is passed on as loops. Each
// variant goes through the check against the engine on its own.
BENCHMARK_CAPTURE(BM_EvaluateLargeDataHandWritten, plain, handWrittenFitness)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EvaluateLargeDataHandWritten, avx2, handWrittenFitnessAvx2)->Unit(benchmark::kMillisecond);

}  // namespace
