#include "platform/InstallationConfig.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

// What a manual page promises about its program: the options named in its
// SYNOPSIS, COMMANDS and OPTIONS sections, the commands its COMMANDS section
// describes (the first word of each item), the sections it has, the name each
// item of a section stands for ("drop-after-block" for ".BI drop\-after\-block= N")
// and the text of each section as a reader sees it.
struct ManualPage {
    std::set<std::string> options;
    std::set<std::string> commands;
    std::set<std::string> sections;
    std::map<std::string, std::set<std::string>> items;
    std::map<std::string, std::string> text;
};

// A roff line as a reader sees it, for the escapes the pages use: "\-" is a
// hyphen, "\(dq" a double quote, font changes and "\&", "\c" print nothing.
std::string plainText(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            text += line[i];
            continue;
        }
        const char escape = line[++i];
        if (escape == '-' || escape == 'e') {
            text += escape == '-' ? '-' : '\\';
        } else if (escape == 'f') {
            ++i;  // \fB, \fI, \fR, \fP
        } else if (escape == '(') {
            if (line.compare(i + 1, 2, "dq") == 0) text += '"';
            i += 2;
        }
    }
    return text;
}

// Every "--word" token, wherever it stands in the text.
std::set<std::string> optionNames(const std::string& text) {
    static const std::regex option("(^|[^A-Za-z0-9_-])(--[a-z0-9][a-z0-9-]*)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        names.insert((*it)[2].str());
    return names;
}

// The first word of a macro line's arguments, quotes taken away: ".BI "load --model " X" gives "load".
std::string firstWord(const std::string& macroLine) {
    std::string arguments = macroLine.substr(std::min(macroLine.find(' '), macroLine.size()));
    std::erase(arguments, '"');
    std::istringstream words(arguments);
    std::string word;
    words >> word;
    return word;
}

ManualPage readManualPage(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    ManualPage page;
    std::string section, line, promised;
    bool itemTag = false;
    while (std::getline(in, line)) {
        line = plainText(line);
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            std::erase(section, '"');
            page.sections.insert(section);
            continue;
        }
        page.text[section] += line + "\n";
        if (itemTag) {
            const std::string word = firstWord(line);
            page.items[section].insert(word.substr(0, word.find_first_of("=[")));
        }
        const bool tagged = itemTag;
        itemTag = line.rfind(".TP", 0) == 0;
        if (section != "SYNOPSIS" && section != "COMMANDS" && section != "OPTIONS") continue;
        promised += line + "\n";
        if (section == "COMMANDS" && tagged) page.commands.insert(firstWord(line));
    }
    page.options = optionNames(promised);
    return page;
}

// The commands a help text lists as "  PROGRAM COMMAND ..." (or "Usage: PROGRAM COMMAND ...").
std::set<std::string> helpCommands(const std::string& help, const std::string& program) {
    const std::regex command("^(Usage:)? +" + program + " ([a-z][a-z0-9-]*)");
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_search(line, match, command)) names.insert(match[2].str());
    return names;
}

// The faults a help text lists under its heading that starts "Fault": the
// name of each line indented by two spaces ("  nak[=N]   ..." gives "nak").
std::set<std::string> helpFaults(const std::string& help) {
    static const std::regex fault("^  ([a-z][a-z0-9-]*)([=[ ]|$)");
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    std::smatch match;
    bool listed = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Fault", 0) == 0) listed = true;
        else if (listed && std::regex_search(line, match, fault)) names.insert(match[1].str());
    }
    return names;
}

// "a, b, c" for what `from` has and `other` lacks; empty when nothing.
std::string lacking(const std::set<std::string>& from, const std::set<std::string>& other) {
    std::string list;
    for (const std::string& name : from)
        if (other.count(name) == 0) list += (list.empty() ? "" : ", ") + name;
    return list;
}

struct ProgramPage {
    std::string program;
    std::string path;
};

std::vector<ProgramPage> programPages() {
    std::vector<ProgramPage> pages = {
        {"korvane-load", KORVANE_LOAD_PATH},
        {"korvane-load-server", KORVANE_LOAD_SERVER_PATH},
        {"korvane-pad-sim", KORVANE_PAD_SIM_PATH},
        {"korvane-bundle", KORVANE_BUNDLE_PATH},
    };
#ifdef KORVANE_FIELD_LOADER_PATH
    pages.push_back({"korvane-field-loader", KORVANE_FIELD_LOADER_PATH});
#endif
    return pages;
}

std::string helpOf(const ProgramPage& program) {
    test::ChildProcess::Options options;
    // The desktop program answers --help before it would need a display.
    options.env["QT_QPA_PLATFORM"] = std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    test::ChildProcess child(program.path, {"--help"}, options);
    EXPECT_EQ(child.waitForExit(20000), 0) << program.program << " --help: " << child.standardError();
    return child.standardOutput();
}

std::string pagePathOf(const std::string& program) { return std::string(KORVANE_MAN_DIR) + "/" + program + ".1"; }

// Failures name the program, not the bytes of the case.
void PrintTo(const ProgramPage& page, std::ostream* out) { *out << page.program; }

class ManualPageTest : public ::testing::TestWithParam<ProgramPage> {};

// Options are added to the programs in parallel with the pages; this names
// exactly what a page must gain or lose to match its program's --help.
TEST_P(ManualPageTest, DocumentsWhatTheHelpLists) {
    const ProgramPage& program = GetParam();
    const std::string pagePath = pagePathOf(program.program);
    const ManualPage page = readManualPage(pagePath);
    const std::string help = helpOf(program);
    std::set<std::string> helpOptions = optionNames(help);
    helpOptions.insert("--help");  // answered just now, listed or not

    EXPECT_EQ(lacking(helpOptions, page.options), "")
        << program.program << " --help lists options that " << pagePath
        << " does not document: add them to its OPTIONS section (and to SYNOPSIS or COMMANDS where they belong)";
    EXPECT_EQ(lacking(page.options, helpOptions), "")
        << pagePath << " documents options that " << program.program
        << " --help does not list: remove them from the page, or add them to the program's help";

    const std::set<std::string> helpCommandNames = helpCommands(help, program.program);
    EXPECT_EQ(lacking(helpCommandNames, page.commands), "")
        << program.program << " --help lists commands that " << pagePath
        << " does not describe: add an item for each to its COMMANDS section";
    EXPECT_EQ(lacking(page.commands, helpCommandNames), "")
        << pagePath << " describes commands that " << program.program << " --help does not list";

    const std::set<std::string> required = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                                            "FILES",       "EXIT STATUS", "EXAMPLES", "SEE ALSO"};
    EXPECT_EQ(lacking(required, page.sections), "") << pagePath << " lacks these sections";
}

// A fault the program takes is one a tester reaches for by its page: each
// is an item there, and a FAULTS section holds no fault the program lacks.
TEST_P(ManualPageTest, DocumentsEveryFaultTheHelpLists) {
    const ProgramPage& program = GetParam();
    const std::string pagePath = pagePathOf(program.program);
    const ManualPage page = readManualPage(pagePath);
    const std::set<std::string> faults = helpFaults(helpOf(program));
    std::set<std::string> described;
    for (const auto& [section, names] : page.items) described.insert(names.begin(), names.end());
    EXPECT_EQ(lacking(faults, described), "")
        << program.program << " --help lists faults that " << pagePath << " has no item for";
    if (page.items.count("FAULTS") != 0) {
        EXPECT_EQ(lacking(page.items.at("FAULTS"), faults), "")
            << pagePath << " describes faults that " << program.program << " --help does not list";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPageTest, ::testing::ValuesIn(programPages()),
                         [](const ::testing::TestParamInfo<ProgramPage>& param) {
                             std::string name = param.param.program;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Every key the loader's configuration reader takes. The candidates are the
// reader's own words, each string of its source that could be a key; the
// reader itself says which it takes, so a key added there is found here.
std::set<std::string> installationConfigKeys() {
    static const std::regex literal("\"([a-z][a-z0-9]*(-[a-z0-9]+)*)\"");
    const std::string required = "[load-server]\nprimary-host = a\nsecondary-host = b\nport = 443\n"
                                 "installation-serial = 1\nchallenge-secret = " +
                                 std::string(kChallengeSecretLength, 'A') + "\n";
    EXPECT_TRUE(parseInstallationConfig(required, "probe.conf").ok) << "the probe's own keys no longer do";
    const std::string refused = parseInstallationConfig(required + "no-such-key = x\n", "probe.conf").error;
    EXPECT_NE(refused.find("unknown key \"no-such-key\""), std::string::npos)
        << "the reader no longer names an unknown key so; the probe below cannot tell keys apart: " << refused;
    std::set<std::string> keys;
    for (const char* source : {"platform/InstallationConfig.h", "platform/InstallationConfig.cpp"}) {
        std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/" + source);
        EXPECT_TRUE(in) << "cannot read " << source;
        const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it) {
            const std::string word = (*it)[1].str();
            const InstallationConfigResult probe = parseInstallationConfig(required + word + " = x\n", "probe.conf");
            if (probe.error.find("unknown key \"" + word + "\"") == std::string::npos) keys.insert(word);
        }
    }
    return keys;
}

// Whether `word` stands in `text` as a word of its own, not inside a longer
// name ("server-ca" is not found in "server-ca-file").
bool hasWord(const std::string& text, const std::string& word) {
    const auto isNamePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isNamePart(text[at - 1]);
        const bool endsWord = at + word.size() == text.size() || !isNamePart(text[at + word.size()]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

TEST(LoaderManualPage, DocumentsEveryInstallationConfigurationKey) {
    const std::string pagePath = pagePathOf("korvane-load");
    const ManualPage page = readManualPage(pagePath);
    ASSERT_EQ(page.text.count("CONFIGURATION"), 1u) << pagePath << " has no CONFIGURATION section";
    const std::set<std::string> keys = installationConfigKeys();
    // Fewer would mean the probe lost its way, not that keys went.
    ASSERT_GE(keys.size(), 6u) << "found only: " << lacking(keys, {});
    std::set<std::string> documented;
    for (const std::string& key : keys)
        if (hasWord(page.text.at("CONFIGURATION"), key)) documented.insert(key);
    EXPECT_EQ(lacking(keys, documented), "")
        << "the loader takes installation configuration keys that the CONFIGURATION section of " << pagePath
        << " does not name";
}

}  // namespace
}  // namespace korvane
