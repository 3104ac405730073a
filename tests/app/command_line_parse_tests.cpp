// The command line read as a value, in-process: what each command line asks for, and the
// French line of every usage error. What needs a process (statuses, outputs) is in
// command_line_tests.cpp.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

using namespace std::chrono_literals;
using Pelorin::Command;
using Pelorin::ReportRequest;
using Pinger::FamilyChoice;

// Parses `args` as given after the program's name.
Command Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"pelorin"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return Pelorin::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string Shown(const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& arg : args) {
        shown += "[" + arg + "]";
    }
    return shown;
}

// The problem a command line is refused for; empty when it is not refused.
std::string Problem(const std::vector<std::string>& args) {
    const Command command = Parse(args);
    const auto* error = std::get_if<Pelorin::UsageError>(&command);
    return error != nullptr ? error->problem : "";
}

const char* const kUsage =
    "Utilisation : pelorin --report [-4|-6] [-n] [-e] [--as] [-m SAUTS] [-w SECONDES]\n"
    "                      [-c TOURS [-i SECONDES]] [--format=FORMAT] CIBLE\n"
    "              pelorin --version | --help\n";

TEST(ParseCommandLine, VersionAndHelp) {
    EXPECT_TRUE(std::holds_alternative<Pelorin::ShowVersion>(Parse({"--version"})));
    EXPECT_EQ(Pelorin::VersionText(), "Pelorin 1.00.0004\n");
    for (const char* form : {"--help", "-h", "--he"}) {
        EXPECT_TRUE(std::holds_alternative<Pelorin::ShowHelp>(Parse({form}))) << form;
    }

    const std::string help = Pelorin::HelpText();
    EXPECT_TRUE(help.starts_with(kUsage)) << help;
    // Every option, every status and what -n still looks up.
    for (const char* item : {"--report CIBLE",
                             "-n, --numeric",
                             "-e, --extensions",
                             "--as ",
                             "ce service apprend ainsi l'adresse de chaque saut",
                             "--as-zone=ZONE",
                             "-m, --max-hops=SAUTS",
                             "de 1 à 255 (50 par",
                             "-w, --wait=SECONDES",
                             "de 0,1 à 60 secondes",
                             "(2,5 par défaut), virgule ou point",
                             "un nom de\n                         cible est tout de même résolu",
                             "--version",
                             "-h, --help",
                             "--  ",
                             "  0  la cible a répondu",
                             "  1  rien n'a pu être tracé",
                             "  2  erreur d'utilisation",
                             "  3  la trace a eu lieu sans atteindre la cible",
                             "--format=FORMAT",
                             "json : un seul document JSON",
                             "report.schema.json",
                             "LC_TIME",
                             "SIGPIPE",
                             "précéder ou suivre la cible"}) {
        EXPECT_NE(help.find(item), std::string::npos) << item;
    }
}

TEST(ParseCommandLine, AUsageErrorSaysWhatIsWrongThenTheUsage) {
    EXPECT_EQ(
        Pelorin::UsageErrorText({"argument manquant"}),
        std::string("pelorin : argument manquant\n") + kUsage + "Essayez « pelorin --help ».\n");
}

// What a command line that can run asks for: the target as typed, and each option's value.
TEST(ParseCommandLine, AReportRequestHoldsEveryOption) {
    const struct {
        std::vector<std::string> args;
        std::string target;
        bool names;
        FamilyChoice family;
        Pelorin::ReportFormat format;
        bool details = false;
    } cases[] = {
        {{"--report", "h"}, "h", true, FamilyChoice::Any, Pelorin::ReportFormat::Text},
        {{"--report", "-ne", "h"},
         "h",
         false,
         FamilyChoice::Any,
         Pelorin::ReportFormat::Text,
         true},
        {{"h", "--extensions", "--report"},
         "h",
         true,
         FamilyChoice::Any,
         Pelorin::ReportFormat::Text,
         true},
        // Options before and after the target.
        {{"-n", "--report", "h", "-6"},
         "h",
         false,
         FamilyChoice::IPv6Only,
         Pelorin::ReportFormat::Text},
        {{"--report", "--numeric", "--ipv4", "--format", "json", "h"},
         "h",
         false,
         FamilyChoice::IPv4Only,
         Pelorin::ReportFormat::Json},
        {{"--report", "-4", "-4", "--format=text", "h"},
         "h",
         true,
         FamilyChoice::IPv4Only,
         Pelorin::ReportFormat::Text},
        // After "--", a target that looks like an option.
        {{"--report", "--", "-n"}, "-n", true, FamilyChoice::Any, Pelorin::ReportFormat::Text},
        {{"--report", "2001:db8::1"},
         "2001:db8::1",
         true,
         FamilyChoice::Any,
         Pelorin::ReportFormat::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const Command command = Parse(c.args);
        const auto* request = std::get_if<ReportRequest>(&command);
        ASSERT_NE(request, nullptr) << Problem(c.args);
        EXPECT_EQ(request->target, c.target);
        EXPECT_EQ(request->options.names, c.names);
        EXPECT_EQ(request->family, c.family);
        EXPECT_EQ(request->format, c.format);
        EXPECT_EQ(request->details, c.details);
        EXPECT_FALSE(request->options.networks);
        EXPECT_EQ(request->options.maxHops, 50);
        EXPECT_EQ(request->options.wait, 2500ms);
    }
}

// --as asks the public service; --as-zone names one's own, and asks too.
TEST(ParseCommandLine, NetworksAreAskedOnlyWhenSaid) {
    const struct {
        std::vector<std::string> args;
        bool networks;
        std::string zone;
    } cases[] = {
        {{"--report", "h"}, false, ""},
        {{"--report", "--as", "h"}, true, ""},
        {{"--report", "--as-zone=as.pelorin.lab", "h"}, true, "as.pelorin.lab"},
        {{"h", "--as-zone", "AS_Zone-1.example", "--as", "--report"}, true, "AS_Zone-1.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const Command command = Parse(c.args);
        const auto* request = std::get_if<ReportRequest>(&command);
        ASSERT_NE(request, nullptr) << Problem(c.args);
        EXPECT_EQ(request->options.networks, c.networks);
        EXPECT_EQ(request->options.networkZone, c.zone);
    }
    // A label of 63 characters is a name's longest; one of 64 is none.
    const std::string label63(63, 'a');
    const Command longest = Parse({"--report", "--as-zone=" + label63 + ".lab", "h"});
    EXPECT_NE(std::get_if<ReportRequest>(&longest), nullptr);
    EXPECT_EQ(Problem({"--report", "--as-zone=" + label63 + "a.lab", "h"}),
              "valeur incorrecte pour la zone (--as-zone) : « " + label63 +
                  "a.lab », attendu un nom DNS");
}

// Rounds: how many and how far apart, with each bound's accepted side; one round by default.
TEST(ParseCommandLine, RoundsAndTheirInterval) {
    const struct {
        std::vector<std::string> option;
        int rounds;
        std::chrono::milliseconds interval;
        Pelorin::ReportFormat format;
    } cases[] = {
        {{}, 1, 1000ms, Pelorin::ReportFormat::Text},
        {{"-c", "10"}, 10, 1000ms, Pelorin::ReportFormat::Text},
        {{"--count=1"}, 1, 1000ms, Pelorin::ReportFormat::Text},
        {{"-c", "100000", "-i", "0,1"}, 100000, 100ms, Pelorin::ReportFormat::Text},
        {{"--interval=3600", "-c007"}, 7, 3600000ms, Pelorin::ReportFormat::Text},
        {{"-i", "2.5", "--format=csv"}, 1, 2500ms, Pelorin::ReportFormat::Csv},
        {{"-c", "3", "--format", "json"}, 3, 1000ms, Pelorin::ReportFormat::Json},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--report"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back("h");
        SCOPED_TRACE(Shown(args));
        const Command command = Parse(args);
        const auto* request = std::get_if<ReportRequest>(&command);
        ASSERT_NE(request, nullptr) << Problem(args);
        EXPECT_EQ(request->rounds, c.rounds);
        EXPECT_EQ(request->interval, c.interval);
        EXPECT_EQ(request->format, c.format);
    }
}

// getopt reorders what it reads; the caller's arguments stay in their order, and a second
// reading gives the same answer.
TEST(ParseCommandLine, LeavesTheArgumentsAsTheyAre) {
    std::vector<const char*> argv{"pelorin", "h", "--report", "-m", "3"};
    const std::vector<const char*> before = argv;
    for (int reading = 0; reading < 2; ++reading) {
        const Command command =
            Pelorin::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        const auto* request = std::get_if<ReportRequest>(&command);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->target, "h");
        EXPECT_EQ(request->options.maxHops, 3);
        EXPECT_EQ(argv, before);
    }
}

TEST(ParseCommandLine, BadArgumentsAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--bogus"}, "option inconnue : « --bogus »"},
        {{"-v"}, "option inconnue : « -v »"},
        {{"--report", "-nx", "h"}, "option inconnue : « -x »"},
        {{"--REPORT", "x"}, "option inconnue : « --REPORT »"},
        {{"--report"}, "l'option --report attend une cible"},
        {{"--report", "-n"}, "l'option --report attend une cible"},
        {{"--report", "a", "b"}, "--report n'attend qu'une seule cible"},
        {{"--report=h"}, "l'option « --report » n'accepte pas de valeur"},
        {{"--report", "--numeric=1", "h"}, "l'option « --numeric » n'accepte pas de valeur"},
        {{"--version", "x"}, "--version n'attend aucun argument"},
        {{"--help", "--version"}, "les options --help et --version s'excluent"},
        {{"--report", "h", "--version"}, "les options --report et --version s'excluent"},
        {{"localhost"}, "argument non reconnu : « localhost »"},
        {{""}, "argument non reconnu : «  »"},
        {{"--"}, "argument manquant"},
        {{"-n", "h"}, "l'option -n ne vaut qu'avec --report"},
        {{"--version", "-m", "5"}, "l'option -m ne vaut qu'avec --report"},
        {{"--report", "h", "-m"}, "l'option « -m » attend une valeur"},
        {{"--report", "h", "--max-hops"}, "l'option « --max-hops » attend une valeur"},
        {{"--report", "h", "--wait"}, "l'option « --wait » attend une valeur"},
        {{"--report", "h", "-nw"}, "l'option « -w » attend une valeur"},
        {{"--report", "-4", "-6", "h"}, "les options -4 et -6 s'excluent"},
        {{"--report", "--ipv6", "h", "--ipv4"}, "les options -4 et -6 s'excluent"},
        {{"--version", "-6"}, "l'option -6 ne vaut qu'avec --report"},
        {{"-e", "h"}, "l'option -e ne vaut qu'avec --report"},
        {{"--as", "h"}, "l'option --as ne vaut qu'avec --report"},
        {{"--report", "--as-zone=", "h"},
         "valeur incorrecte pour la zone (--as-zone) : «  », attendu un nom DNS"},
        {{"--report", "--as-zone=as..lab", "h"},
         "valeur incorrecte pour la zone (--as-zone) : « as..lab », attendu un nom DNS"},
        {{"--report", "--as-zone", "as.lab.", "h"},
         "valeur incorrecte pour la zone (--as-zone) : « as.lab. », attendu un nom DNS"},
        {{"--report", "h", "--format"}, "l'option « --format » attend une valeur"},
        {{"--format=json", "h"}, "l'option --format ne vaut qu'avec --report"},
        {{"--version", "--format=text"}, "l'option --format ne vaut qu'avec --report"},
        {{"-c", "10", "h"}, "l'option -c ne vaut qu'avec --report"},
        {{"--report", "h", "-c"}, "l'option « -c » attend une valeur"},
        {{"--report", "h", "--interval"}, "l'option « --interval » attend une valeur"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Problem(c.args), c.problem) << Shown(c.args);
    }
}

// Values out of range or not numbers: refused before anything is looked up or sent.
TEST(ParseCommandLine, BadValuesAreUsageErrors) {
    const std::string hops = "valeur incorrecte pour le nombre de sauts (-m, --max-hops) : « ";
    const std::string hopsRange = " », attendu un entier de 1 à 255";
    const std::string wait = "valeur incorrecte pour l'attente (-w, --wait) : « ";
    const std::string waitRange = " », attendu de 0,1 à 60 secondes";
    const std::string rounds = "valeur incorrecte pour le nombre de tours (-c, --count) : « ";
    const std::string roundsRange = " », attendu un entier de 1 à 100000";
    const std::string interval = "valeur incorrecte pour l'intervalle (-i, --interval) : « ";
    const std::string intervalRange = " », attendu de 0,1 à 3600 secondes";
    const struct {
        std::vector<std::string> option;
        std::string problem;
    } cases[] = {
        {{"-m", "0"}, hops + "0" + hopsRange},
        {{"-m", "256"}, hops + "256" + hopsRange},
        {{"-m", "-1"}, hops + "-1" + hopsRange},
        {{"-m", "1000000000000"}, hops + "1000000000000" + hopsRange},
        {{"-m", "5x"}, hops + "5x" + hopsRange},
        {{"-m", " 5"}, hops + " 5" + hopsRange},
        {{"--max-hops="}, hops + hopsRange},
        {{"--max-hops=2.5"}, hops + "2.5" + hopsRange},
        {{"-w", "0"}, wait + "0" + waitRange},
        {{"-w", "0,09"}, wait + "0,09" + waitRange},
        {{"-w", "60.001"}, wait + "60.001" + waitRange},
        {{"-w", "60,0000001"}, wait + "60,0000001" + waitRange},
        {{"-w", "1e1"}, wait + "1e1" + waitRange},
        {{"-w", "inf"}, wait + "inf" + waitRange},
        {{"-w", "-2"}, wait + "-2" + waitRange},
        {{"-w", "2,5,0"}, wait + "2,5,0" + waitRange},
        {{"-w", ","}, wait + "," + waitRange},
        {{"--wait=2 "}, wait + "2 " + waitRange},
        {{"--format=xml"},
         "valeur incorrecte pour le format (--format) : « xml », attendu text, json ou csv"},
        {{"--format=JSON"},
         "valeur incorrecte pour le format (--format) : « JSON », attendu text, json ou csv"},
        {{"--format="},
         "valeur incorrecte pour le format (--format) : «  », attendu text, json ou csv"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--report"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back("198.18.0.1");
        EXPECT_EQ(Problem(args), c.problem) << Shown(args);
    }
}

// The accepted side of each bound, and the wait rounded to the nearest millisecond.
TEST(ParseCommandLine, EdgeValuesAreAccepted) {
    const struct {
        std::vector<std::string> option;
        int maxHops;
        std::chrono::milliseconds wait;
    } cases[] = {
        {{"-m", "255"}, 255, 2500ms},     {{"-m", "1"}, 1, 2500ms},
        {{"--max-hops=007"}, 7, 2500ms},  {{"-w", "0,1"}, 50, 100ms},
        {{"-w", "60"}, 50, 60000ms},      {{"-w", "60,000000"}, 50, 60000ms},
        {{"-w", ".1"}, 50, 100ms},        {{"-w", "0,1005"}, 50, 101ms},
        {{"-w", "0,1004999"}, 50, 100ms}, {{"-w", "2.4996"}, 50, 2500ms},
        {{"-w", "59,9996"}, 50, 60000ms}, {{"-w", "3,"}, 50, 3000ms},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--report", "--format=json"};
        args.insert(args.end(), c.option.begin(), c.option.end());
        args.push_back("127.0.0.1");
        SCOPED_TRACE(Shown(args));
        const Command command = Parse(args);
        const auto* request = std::get_if<ReportRequest>(&command);
        ASSERT_NE(request, nullptr) << Problem(args);
        EXPECT_EQ(request->options.maxHops, c.maxHops);
        EXPECT_EQ(request->options.wait, c.wait);
    }
}

}  // namespace
