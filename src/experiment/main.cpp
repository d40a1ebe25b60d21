/*
 * Runs one experiment on the standard streams, seeded with the current time in seconds.
 */
#include <cstdint>
#include <ctime>
#include <iostream>

#include "experiment/run_driver.hpp"

int main() {
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    return gep::runExperiment(seed, gep::ExperimentIo{std::cin, std::cout, std::cerr});
}
