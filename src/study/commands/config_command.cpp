/*
 * Adds the config command, which prints one of three texts to standard output: the resolved
 * settings, the table of keys or the table of functions.
 */
#include <iostream>
#include <memory>

#include "study/commands/command_line.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"

namespace gep::study {

Command addConfigCommand(CLI::App& app, SharedOptions& shared) {
    // Shared ownership keeps the flags alive after this function returns: the parser writes to
    // them later and the lambda reads them.
    auto keysTable = std::make_shared<bool>(false);
    CLI::App* config = app.add_subcommand("config", "print the effective configuration as TOML");
    config->footer("Example: gep-study config --set chromosome.head=7 --set operators.mutation_rate=0.044");
    config->add_flag("--keys", *keysTable, "print the table of every setting (key, default, values, meaning) in "
                                           "Markdown");
    auto symbols = std::make_shared<bool>(false);
    config->add_flag("--symbols", *symbols, "print the table of every function (symbol, arguments, value, errors) in "
                                            "Markdown");
    addSettingsOptions(config, shared);
    return {config, [keysTable, symbols, &shared] {
                const auto settings = settingsOf(shared, std::cerr);
                // The settings are resolved even for the two tables, so a bad configuration stops
                // those too. With both flags given, --keys wins.
                if (!settings) return exitInvalidInput;
                std::cout << (*keysTable ? settingsTable() : *symbols ? symbolsTable() : configToml(*settings));
                return exitSucceeded;
            }};
}

}  // namespace gep::study
