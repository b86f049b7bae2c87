// The manual pages against the programs that open a window or serve: every
// option a page's OPTIONS names is one its program's command-line parser
// takes, with the effect given, and every option the parser takes (of the
// single letters after '-' or '/') has its entry. The synopsis is held
// against the same entries by man_test.py.
#include <gtest/gtest.h>

#include <QStringList>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/core/startup.h"
#include "editor/core/core/startup.h"
#include "logstats/core/startup.h"
#include "server/app/service.h"
#include "server/core/process.h"
#include "sitemap/core/startup.h"

namespace {

// The option words of a page's OPTIONS: the first word of each .B or .BI
// line there that starts with '-' or '/'.
std::set<std::string> documentedOptions(const std::string& page) {
    std::ifstream in(std::string(MAN_DIR) + "/" + page + ".in");
    EXPECT_TRUE(in) << page;
    std::set<std::string> options;
    bool inOptions = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions || (line.rfind(".B ", 0) != 0 && line.rfind(".BI ", 0) != 0)) continue;
        std::istringstream words(line);
        std::string macro, word;
        words >> macro >> word;
        for (std::size_t at; (at = word.find("\\-")) != std::string::npos;) word.replace(at, 2, "-");
        if (!word.empty() && (word[0] == '-' || word[0] == '/')) options.insert(word);
    }
    return options;
}

// What a parser made of one option followed by the word "ARG": empty when
// it took the option for no option of its own (an operand, or an error).
using Reading = std::function<std::string(const std::string& option)>;

struct Program {
    const char* page;
    Reading read;
    // The option and what the parser must make of it with "ARG" after it.
    std::vector<std::pair<std::string, std::string>> effects;
};

std::string morvat(const std::string& option) {
    const morvat::CommandLine cl =
        morvat::ParseCommandLine({option, "ARG"}, [] { return std::optional<std::string>("asked"); });
    if (!cl.error.empty() || cl.urlFilter.find(option) != std::string::npos) return {};
    return "machine=" + cl.machine + " identity=" + cl.identity + " filter=" + cl.urlFilter;
}

std::string lorvish(const std::string& option) {
    auto read = [](const std::string& word) {
        const lorvish::CommandLine cl = lorvish::ParseCommandLine({word, "ARG"});
        return std::string("ask=") + (cl.askMachine ? "1" : "0") + " machine=" + cl.machine.value_or("") +
               " url=" + cl.startUrl + cl.error;
    };
    // The last word that is no option is the start URL: an option is what reads otherwise.
    const std::string state = read(option);
    return state == read("page") ? std::string() : state;
}

std::string pelgrant(const std::string& option) {
    pelgrant::Options o;
    std::string message;
    // The program takes no word but an option's own: a flag is read alone.
    if (!pelgrant::parseOptions({"pelgrant", option, "ARG"}, o, message)) {
        o = {};
        if (!pelgrant::parseOptions({"pelgrant", option}, o, message)) return {};
    }
    std::string state;
    if (o.remote) state += " machine=" + o.machine;
    if (o.identityHost) state += " identity=" + *o.identityHost;
    if (o.start == pelgrant::Options::Start::access) state += " access=" + o.startPath;
    if (o.start == pelgrant::Options::Start::publish) state += " publish=" + o.startPath;
    if (o.wizard) state += " wizard";
    if (o.noSound) state += " nosound";
    if (o.debug) state += " debug";
    return state;
}

std::string pennwick(const std::string& option) {
    const pennwick::CommandLine line = pennwick::ParseCommandLine({QString::fromStdString(option)});
    if (line.files == QStringList{QString::fromStdString(option)}) return {};
    return std::string("verify=") + (line.verify ? "1" : "0") + " file=" + line.files.join(' ').toStdString();
}

std::string quendor(const std::string& option) {
    g_process = ProcessState();
    std::string program = "quendor", word = option;
    char* argv[] = {program.data(), word.data(), nullptr};
    read_options(2, argv);
    std::string state;
    if (g_process.no_dns) state += " nodns";
    if (g_process.no_audio) state += " noaudio";
    return state;
}

const std::vector<Program>& programs() {
    static const std::vector<Program> table = {
        {"morvat.1",
         morvat,
         {{"-r", "machine=ARG identity= filter="},
          {"/r", "machine=ARG identity= filter="},
          {"-r-", "machine=asked identity= filter=ARG"},
          {"-i", "machine= identity=ARG filter="}}},
        {"Lorvish.1",
         lorvish,
         {{"-r", "ask=0 machine=ARG url="},
          {"/r", "ask=0 machine=ARG url="},
          {"-r-", "ask=1 machine= url=ARG"}}},
        {"pelgrant.1",
         pelgrant,
         {{"-r", " machine=ARG"},
          {"-i", " identity=ARG"},
          {"-a", " access=ARG"},
          {"-p", " publish=ARG"},
          {"-n", " wizard"},
          {"-z", " nosound"},
          {"-d", " debug"}}},
        {"Pennwick.1", pennwick, {{"/verify", "verify=1 file="}, {"/VERIFY", "verify=1 file="}}},
        {"quendor.8", quendor, {{"-d", " nodns"}, {"-z", " noaudio"}}},
    };
    return table;
}

TEST(ManPages, EveryDocumentedOptionDoesWhatItsPageSays) {
    for (const Program& p : programs()) {
        const std::set<std::string> documented = documentedOptions(p.page);
        std::set<std::string> tested;
        for (const auto& [option, effect] : p.effects) {
            EXPECT_EQ(effect, p.read(option)) << p.page << " " << option;
            if (documented.count(option)) tested.insert(option);
        }
        // Each entry of the page has its effect in the table above.
        EXPECT_EQ(documented, tested) << p.page;
    }
}

TEST(ManPages, EveryOptionTheProgramTakesIsDocumented) {
    for (const Program& p : programs()) {
        const std::set<std::string> documented = documentedOptions(p.page);
        std::set<std::string> candidates = documented;
        for (char c = 'a'; c <= 'z'; ++c)
            for (char upper : {c, static_cast<char>(c - 'a' + 'A')})
                for (char lead : {'-', '/'}) candidates.insert(std::string{lead, upper});
        for (const std::string& option : candidates) {
            const bool taken = !p.read(option).empty();
            EXPECT_EQ(documented.count(option) == 1, taken) << p.page << " " << option;
        }
    }
}

// The forms of a page's SYNOPSIS, each as one line read: its .br lines part
// them, and a macro's name and roff's escapes are not read.
std::vector<std::string> synopsisForms(const std::string& page) {
    std::ifstream in(std::string(MAN_DIR) + "/" + page + ".in");
    EXPECT_TRUE(in) << page;
    std::vector<std::string> forms(1);
    bool inSynopsis = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) inSynopsis = line == ".SH SYNOPSIS";
        if (!inSynopsis || line.rfind(".SH ", 0) == 0) continue;
        if (line == ".br") {
            forms.emplace_back();
            continue;
        }
        if (line.rfind(".B ", 0) == 0) line.erase(0, 3);
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
        forms.back() += (forms.back().empty() ? "" : " ") + line;
    }
    return forms;
}

// pelgrant's usage text, which it writes when it refuses a command line, is
// its page's synopsis.
TEST(ManPages, PelgrantUsageIsItsSynopsis) {
    std::vector<std::string> usage;
    std::istringstream lines(pelgrant::kUsage);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t form = line.find("pelgrant");
        ASSERT_NE(std::string::npos, form) << line;
        usage.push_back(line.substr(form));
    }
    EXPECT_EQ(synopsisForms("pelgrant.1"), usage);
}

}  // namespace
