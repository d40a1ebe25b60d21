/*
 * Reduces parsed cases to one canonical text and hashes it, so that equal data gives an equal
 * digest whatever file it came from. The digest travels as JSON with the variables, column names
 * and counts, and comes back through a reader that throws at the first field it cannot accept.
 * From an identity read back, tables of zeros in the right shape can be built, enough to resolve
 * settings without the data. Settings have an identity of their own, kept as text and not hashed.
 * The functions share no state.
 */
#include "study/io/identity.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/text.hpp"
#include "study/io/config_file.hpp"

namespace gep::study {

namespace {

// The bits of a double as 16 hexadecimal digits, the same on every machine.
void appendBits(std::string& text, double value) {
    // The bits are copied because a rounded decimal could make two values look alike. 1.0 gives
    // 3ff0000000000000, while 0.0 and -0.0 give different text although they compare equal.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char digits[20];
    std::snprintf(digits, sizeof digits, "%016llx\n", static_cast<unsigned long long>(bits));
    text += digits;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    // Owned by a smart pointer so that the throw below frees the context too. A failed allocation
    // leaves it null, which is tested before its first use.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 could not be computed");
    }
    std::string hex;
    // SHA-256 fills 32 bytes. Each takes two digits, with a leading zero where needed (10 becomes
    // 0a), hence 64 characters.
    for (unsigned int k = 0; k < length; ++k) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[k]);
        hex += pair;
    }
    return hex;
}

// Digests already stored depend on this layout: changing a header, a separator or an order gives
// the same data a new digest. The order of rows and of columns counts. The inputs must hold one
// value per variable for each target, row after row, or the loop reads past their end.
DataIdentity dataIdentity(const FitnessCases& cases) {
    // The cases as text, variables and count first, then each case's inputs and target by their bits.
    // Columns named by words are identified by their names too. The variables are one byte each
    // (the letters, then 0x80 + k for U+0100 + k) up to the 154th, and UTF-8 beyond.
    const bool wide = std::any_of(cases.variables.begin(), cases.variables.end(), [](Symbol v) { return v > 0x17F; });
    // The first line keeps the encodings apart: 3 when a variable lies above U+017F, with or
    // without names, otherwise 1 without names and 2 with them.
    std::string text = wide ? "gep fitness cases 3\n" : cases.names.empty() ? "gep fitness cases 1\n" : "gep fitness cases 2\n";
    for (const std::string& name : cases.names) text += name + "\n";
    for (const Symbol variable : cases.variables) {
        if (wide) {
            appendSymbolText(text, variable);
        } else {
            // U+0100 becomes byte 0x80 and U+017F byte 0xFF, the last that fits, which is why the
            // wide form starts above 0x17F.
            text += static_cast<char>(variable < 0x80 ? variable : 0x80 + (variable - 0x100));
        }
    }
    text += "\n" + std::to_string(cases.targets.size()) + "\n";
    const std::size_t variables = cases.variables.size();
    // A value takes 17 bytes, 16 digits and a line break: 10 cases of 2 variables reserve 30 * 17
    // = 510 more.
    text.reserve(text.size() + (cases.inputs.size() + cases.targets.size()) * 17);
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        for (std::size_t v = 0; v < variables; ++v) appendBits(text, cases.inputs[k * variables + v]);
        appendBits(text, cases.targets[k]);
    }
    return {sha256Hex(text), cases.variables, static_cast<std::int64_t>(cases.targets.size()), cases.names};
}

// Held-out cases are hashed apart, so the training digest stays the same with or without them.
// Without any, testSha256 stays empty, which dataJson takes as the sign to leave out both test
// fields.
DataIdentity dataIdentity(const Settings& settings) {
    DataIdentity data = dataIdentity(settings.trainingCases);
    if (!settings.testCases.targets.empty()) {
        const DataIdentity test = dataIdentity(settings.testCases);
        data.testSha256 = test.sha256;
        data.testCases = test.cases;
    }
    return data;
}

nlohmann::json dataJson(const DataIdentity& data) {
    nlohmann::json json = {{"sha256", data.sha256}, {"variables", symbolsText(data.variables)}, {"cases", data.cases}};
    // An empty list is left out, not written as []: dataFrom would refuse it for not matching the
    // number of variables.
    if (!data.names.empty()) json["names"] = data.names;
    if (!data.testSha256.empty()) {
        json["test_sha256"] = data.testSha256;
        json["test_cases"] = data.testCases;
    }
    return json;
}

// The order of the checks matters: the variables are settled first because the names and the bound
// on the cases are measured against their number.
DataIdentity dataFrom(const nlohmann::json& json) {
    if (!json.is_object()) throw std::runtime_error("its data identity is not an object");
    DataIdentity data;
    const auto sha = json.find("sha256");
    // Capital digits are refused as well, since sha256Hex writes small ones and identities are
    // compared as plain strings.
    if (sha == json.end() || !sha->is_string() || sha->get<std::string>().size() != 64 ||
        sha->get<std::string>().find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw std::runtime_error("its data identity has no SHA-256 of 64 hexadecimal digits");
    }
    data.sha256 = sha->get<std::string>();
    const auto variables = json.find("variables");
    if (variables == json.end() || !variables->is_string() || variables->get<std::string>().empty() ||
        utf8Characters(variables->get<std::string>()).size() > mostVariables) {
        throw std::runtime_error("its data identity names no variables");
    }
    const std::string written = variables->get<std::string>();
    for (std::string_view character : utf8Characters(written)) data.variables.push_back(symbolOfText(character));
    // Sorting a copy brings duplicates side by side, while data.variables keeps its order, which
    // is the order of the columns.
    std::u32string sorted = data.variables;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        std::any_of(sorted.begin(), sorted.end(),
                    [](Symbol name) { return !isTerminalName(name) || functionArity(name) >= 0; })) {
        throw std::runtime_error("its data identity names a variable that cannot be one");
    }
    const auto names = json.find("names");
    if (names != json.end()) {
        if (!names->is_array() || names->size() != data.variables.size()) {
            throw std::runtime_error("its data identity does not name every variable");
        }
        for (const auto& name : *names) {
            if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > 256) {
                throw std::runtime_error("its data identity names a column that cannot be one");
            }
            data.names.push_back(name.get<std::string>());
        }
        // The letters are worked out again from the names and must equal the stored variables, so
        // an edited name or a changed order cannot pass unnoticed.
        if (allLetters(data.names) || terminalLetters(data.names) != data.variables) {
            throw std::runtime_error("its data identity's names disagree with its variables");
        }
    }
    // With 2 variables a row has 3 values, so the limit is 67108864 / 2 / 3 = 11184810 cases; the
    // cast to a signed number below therefore cannot overflow. The count must be of the library's
    // unsigned kind, which parsing text gives a non-negative integer. dataJson stores a signed
    // one, so its result has to pass through text before it is read here.
    const auto cases = json.find("cases");
    // At most the values a cases file of the largest size holds (each value takes two bytes or more).
    if (cases == json.end() || !cases->is_number_unsigned() || cases->get<std::uint64_t>() < 1 ||
        cases->get<std::uint64_t>() > largestInputFile / 2 / (data.variables.size() + 1)) {
        throw std::runtime_error("its data identity has no possible number of cases");
    }
    data.cases = static_cast<std::int64_t>(cases->get<std::uint64_t>());
    const auto testSha = json.find("test_sha256");
    const auto testCases = json.find("test_cases");
    // Either test field demands the other: a digest without a count, or a count without a digest,
    // is refused.
    if (testSha != json.end() || testCases != json.end()) {
        if (testSha == json.end() || !testSha->is_string() || testSha->get<std::string>().size() != 64 ||
            testSha->get<std::string>().find_first_not_of("0123456789abcdef") != std::string::npos ||
            testCases == json.end() || !testCases->is_number_unsigned() || testCases->get<std::uint64_t>() < 1 ||
            testCases->get<std::uint64_t>() > largestInputFile) {
            throw std::runtime_error("its data identity has no possible held-out cases");
        }
        data.testSha256 = testSha->get<std::string>();
        data.testCases = static_cast<std::int64_t>(testCases->get<std::uint64_t>());
    }
    return data;
}

namespace {

FitnessCases standIn(const DataIdentity& data, std::int64_t rows, const std::string& target) {
    FitnessCases cases;
    cases.variables = data.variables;
    cases.names = data.names;
    // Already the target: the stored configuration's target column is not looked for again.
    if (!target.empty()) cases.targetName = target;
    cases.targets.assign(static_cast<std::size_t>(rows), 0.0);
    cases.inputs.assign(static_cast<std::size_t>(rows) * data.variables.size(), 0.0);
    return cases;
}

}  // namespace

// With a share in force, 80 training and 20 held-out cases become one table of 100 rows. With a
// file of held-out cases, the two tables are filled separately.
void standInData(ExperimentConfig& config, const DataIdentity& data) {
    // Cases split by a share were one table: it is split again into parts of the same sizes.
    const std::int64_t rows = data.cases + (config.testFraction > 0 ? data.testCases : 0);
    config.cases = standIn(data, rows, config.target);
    if (!config.testCasesFile.empty()) config.testCases = standIn(data, data.testCases, config.target);
}

// The result is the TOML itself, so a change in what configToml writes also changes the identity.
// Two settings that differ only in the cache budget give the same text.
std::string settingsIdentity(const Settings& settings) {
    // Written without the path and with the default budget, not from a copy of the settings,
    // which would copy all the cases too.
    return configToml(settings, false, ExperimentConfig{}.cacheMib);
}

}  // namespace gep::study
