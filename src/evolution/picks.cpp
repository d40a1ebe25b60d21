#include "evolution/picks.hpp"

#include <algorithm>

namespace gep {

bool PickList::contains(std::int32_t individual) const {
    return std::find(entries.begin(), entries.end(), individual) != entries.end();
}

void pickDistinct(std::int32_t count, std::int32_t population, RandomGenerator& generator, PickList& picks) {
    picks.entries.clear();
    if (count <= 0) return;
    if (population <= 64) {
        // Small populations keep the individuals picked so far as bits of one word. Every draw is
        // written at the end of the list, which only a new individual lengthens: no branch
        // depends on the draws.
        std::uint64_t picked = 0;
        picks.entries.resize(static_cast<std::size_t>(count));
        std::int32_t taken = 0;
        drawWhile(generator, 0, population - 1, [&](std::int32_t drawn) {
            const std::uint64_t bit = std::uint64_t{1} << drawn;
            picks.entries[static_cast<std::size_t>(taken)] = drawn;
            taken += (picked & bit) == 0 ? 1 : 0;
            picked |= bit;
            return taken < count;
        });
        return;
    }
    drawWhile(generator, 0, population - 1, [&](std::int32_t drawn) {
        if (std::find(picks.entries.rbegin(), picks.entries.rend(), drawn) == picks.entries.rend()) {
            picks.entries.push_back(drawn);
        }
        return static_cast<std::int32_t>(picks.entries.size()) < count;
    });
}

}  // namespace gep
