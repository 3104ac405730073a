#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/standard_descriptors.h"
#include "probe/pinger.h"
#include "report/headless_run.h"
#include "report/rounds_run.h"

namespace Pelorin {

namespace {

constexpr int MinHops = 1;
constexpr int MaxHops = 255;
constexpr std::chrono::milliseconds MinWait{100};
constexpr int MaxRounds = 100000;

constexpr const char* Usage =
    "Utilisation : pelorin --report [-4|-6] [-n] [-e] [--as] [-m SAUTS] [-w SECONDES]\n"
    "                      [-c TOURS [-i SECONDES]] [--format=FORMAT] CIBLE\n"
    "              pelorin --version | --help\n";

constexpr const char* Help =
    "\n"
    "Sans argument, Pelorin ouvre sa fenêtre.\n"
    "\n"
    "  --report CIBLE         trace la route vers CIBLE (nom d'hôte, adresse IPv4 ou IPv6)\n"
    "                         sans fenêtre ni écran, et écrit sur la sortie standard le\n"
    "                         rapport que « Sauvegarder » enregistrerait, chaque saut dès\n"
    "                         qu'il est connu. Un nom est tracé en IPv4 s'il a une adresse\n"
    "                         IPv4, sinon en IPv6 ; une adresse IPv6 (2001:db8::1,\n"
    "                         [2001:db8::1], fe80::1%eth0) l'est en IPv6\n"
    "  -4, --ipv4             IPv4 seulement\n"
    "  -6, --ipv6             IPv6 seulement : l'adresse IPv6 du nom, même s'il en a une IPv4\n"
    "  -n, --numeric          aucune résolution inverse : la colonne des noms reste vide et\n"
    "                         l'en-tête nomme la cible telle qu'elle est écrite (un nom de\n"
    "                         cible est tout de même résolu en adresse)\n"
    "  -e, --extensions       ajoute à chaque ligne ce que le routeur dit de lui-même dans\n"
    "                         son message ICMP, entre crochets : l'interface de réception\n"
    "                         (RFC 5837), les étiquettes MPLS (RFC 4950), et avec --as son\n"
    "                         réseau ; le JSON les porte toujours\n"
    "  --as                   cherche le réseau (AS et titulaire) de chaque saut dans les\n"
    "                         enregistrements DNS TXT d'un service public (asn.cymru.com) :\n"
    "                         ce service apprend ainsi l'adresse de chaque saut. Les\n"
    "                         adresses privées, de documentation et de test ne lui sont\n"
    "                         jamais demandées\n"
    "  --as-zone=ZONE         le même service sous la zone DNS ZONE (un service à soi, qui\n"
    "                         peut connaître aussi les adresses privées : toutes lui sont\n"
    "                         demandées) ; implique --as\n"
    "  -m, --max-hops=SAUTS   nombre de sauts au plus, de 1 à 255 (50 par défaut)\n"
    "  -w, --wait=SECONDES    attente de la réponse à chaque sonde, de 0,1 à 60 secondes\n"
    "                         (2,5 par défaut), virgule ou point décimal\n"
    "  -c, --count=TOURS      trace en TOURS tours, de 1 à 100000 (1 par défaut : une seule\n"
    "                         trace, le rapport ci-dessus) ; chaque tour sonde chaque saut\n"
    "                         jusqu'à la cible une fois, puis un tableau par saut : Perte\n"
    "                         (avec son intervalle de confiance à 95 %), Perte transmise\n"
    "                         (la plus petite perte de ce saut et des suivants : une perte\n"
    "                         qui ne se transmet pas est le routeur qui limite ses\n"
    "                         réponses), Envoyés, Reçus, Dernier, Meilleur, Moyen, Pire,\n"
    "                         Écart-type, Gigue (en ms)\n"
    "  -i, --interval=SECONDES  entre le début de deux tours, de 0,1 à 3600 secondes (1 par\n"
    "                         défaut), virgule ou point décimal\n"
    "  --format=FORMAT        text (par défaut) : le rapport de « Sauvegarder », ligne à\n"
    "                         ligne, ou le tableau des tours ; json : un seul document JSON,\n"
    "                         écrit une fois la trace finie (schéma : " PELORIN_SCHEMA_PATH
    ") ;\n"
    "                         csv : le tableau des tours, une ligne par saut (RFC 4180)\n"
    "  --version              affiche la version\n"
    "  -h, --help             affiche cette aide\n"
    "  --                     termine les options (pour une cible qui commence par « - »)\n"
    "\n"
    "Codes de sortie :\n"
    "  0  la cible a répondu (--version, --help : affichés)\n"
    "  1  rien n'a pu être tracé : cible sans adresse, ICMP refusé ou sortie impossible\n"
    "  2  erreur d'utilisation\n"
    "  3  la trace a eu lieu sans atteindre la cible : une ligne « Err! », une boucle de\n"
    "     routage ou le dernier saut atteint (en tours : au dernier tour)\n"
    "  4  la cible a répondu, mais après l'attente de chaque sonde (-w)\n"
    "La raison d'un code 1, 3 ou 4 s'écrit sur la sortie d'erreur, en une ligne.\n"
    "\n"
    "La date du rapport suit la langue de LC_ALL, LC_TIME ou LANG (fr_FR.UTF-8 : en\n"
    "français), en anglais si cette locale n'est pas installée. Un lecteur qui ferme la\n"
    "sortie avant la fin (« | head -1 ») arrête Pelorin par le signal SIGPIPE, sans\n"
    "message. Les options peuvent précéder ou suivre la cible.\n";

// A DNS name a zone may have: labels of letters, digits, hyphens and underscores, 1 to 63
// each, 253 at most in all, no dot at either end.
bool IsZoneName(std::string_view text) {
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') {
        return false;
    }
    std::size_t label = 0;
    for (const char c : text) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > 63) {
            return false;
        }
    }
    return true;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
    return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
}

std::optional<std::int32_t> ParseHops(std::string_view text) {
    const std::string_view digits = WithoutLeadingZeros(text);
    if (!AllDigits(text) || digits.size() > 3) {
        return std::nullopt;
    }
    const int hops = digits.empty() ? 0 : std::stoi(std::string(digits));
    if (hops < MinHops || hops > MaxHops) {
        return std::nullopt;
    }
    return hops;
}

// Seconds with a decimal comma or point, read the same whatever the locale, from `low` to
// `high`; rounded to the millisecond after the range is checked on the value as written.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text,
                                                      std::chrono::milliseconds low,
                                                      std::chrono::milliseconds high) {
    const auto separator = text.find_first_of(",.");
    const std::string_view whole = text.substr(0, separator);
    const std::string_view fraction =
        separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
    if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
        (!fraction.empty() && !AllDigits(fraction))) {
        return std::nullopt;
    }
    const std::string_view digits = WithoutLeadingZeros(whole);
    if (digits.size() > 7) {
        return std::nullopt;
    }
    // Microseconds from the first six decimals; any further non-zero decimal makes it more.
    std::int64_t micros = (digits.empty() ? 0 : std::stoll(std::string(digits))) * 1000000;
    std::int64_t scale = 100000;
    bool more = false;
    for (const char c : fraction) {
        if (scale > 0) {
            micros += (c - '0') * scale;
            scale /= 10;
        } else if (c != '0') {
            more = true;
        }
    }
    const std::int64_t lowest = low.count() * 1000;
    const std::int64_t highest = high.count() * 1000;
    if (micros < lowest || micros > highest || (micros == highest && more)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds((micros + 500) / 1000);
}

std::optional<std::int32_t> ParseRounds(std::string_view text) {
    const std::string_view digits = WithoutLeadingZeros(text);
    if (!AllDigits(text) || digits.empty() || digits.size() > 6) {
        return std::nullopt;
    }
    const int rounds = std::stoi(std::string(digits));
    return rounds <= MaxRounds ? std::optional<std::int32_t>(rounds) : std::nullopt;
}

std::optional<ReportFormat> ParseFormat(std::string_view text) {
    if (text == "text") {
        return ReportFormat::Text;
    }
    if (text == "json") {
        return ReportFormat::Json;
    }
    if (text == "csv") {
        return ReportFormat::Csv;
    }
    return std::nullopt;
}

enum class Mode { Window, Report, Version, Helping };

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Report:
            return "--report";
        case Mode::Version:
            return "--version";
        default:
            return "--help";
    }
}

}  // namespace

Command ParseCommandLine(int argc, const char* const argv[]) {
    enum LongOnly { ReportOption = 256, VersionOption, FormatOption, AsOption, AsZoneOption };
    static const option longOptions[] = {
        {"report", no_argument, nullptr, ReportOption},
        {"version", no_argument, nullptr, VersionOption},
        {"help", no_argument, nullptr, 'h'},
        {"numeric", no_argument, nullptr, 'n'},
        {"extensions", no_argument, nullptr, 'e'},
        {"as", no_argument, nullptr, AsOption},
        {"as-zone", required_argument, nullptr, AsZoneOption},
        {"max-hops", required_argument, nullptr, 'm'},
        {"wait", required_argument, nullptr, 'w'},
        {"ipv4", no_argument, nullptr, '4'},
        {"ipv6", no_argument, nullptr, '6'},
        {"format", required_argument, nullptr, FormatOption},
        {"count", required_argument, nullptr, 'c'},
        {"interval", required_argument, nullptr, 'i'},
        {nullptr, 0, nullptr, 0},
    };

    Mode mode = Mode::Window;
    ReportRequest request;
    std::string traceOption;  // the first option that only a trace takes, as typed
    const auto setMode = [&](Mode wanted) -> std::optional<UsageError> {
        if (mode != Mode::Window && mode != wanted) {
            return UsageError{std::string("les options ") + ModeName(mode) + " et " +
                              ModeName(wanted) + " s'excluent"};
        }
        mode = wanted;
        return std::nullopt;
    };

    // getopt reorders the array it reads: a copy of it, so that the caller's stays as it is.
    // The strings themselves are only read.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(const_cast<char*>(argv[i]));
    }
    args.push_back(nullptr);
    opterr = 0;  // the messages below are French
    optind = 0;  // a whole new reading, whatever an earlier one left
    for (;;) {
        const int c = getopt_long(argc, args.data(), ":hnem:w:46c:i:", longOptions, nullptr);
        if (c == -1) {
            break;
        }
        // The element just read: the option itself unless it sat inside a cluster ("-nx").
        const std::string last = optind >= 1 && optind <= argc ? args[optind - 1] : "";
        const std::string longTyped = last.starts_with("--") ? last.substr(0, last.find('=')) : "";
        switch (c) {
            case ReportOption:
            case VersionOption:
            case 'h':
                if (auto error = setMode(c == ReportOption    ? Mode::Report
                                         : c == VersionOption ? Mode::Version
                                                              : Mode::Helping)) {
                    return *error;
                }
                break;
            case '4':
            case '6': {
                const auto family =
                    c == '4' ? Pinger::FamilyChoice::IPv4Only : Pinger::FamilyChoice::IPv6Only;
                if (request.family != Pinger::FamilyChoice::Any && request.family != family) {
                    return UsageError{"les options -4 et -6 s'excluent"};
                }
                request.family = family;
                traceOption =
                    traceOption.empty() ? std::string("-") + static_cast<char>(c) : traceOption;
                break;
            }
            case 'n':
                request.options.names = false;
                traceOption = traceOption.empty() ? "-n" : traceOption;
                break;
            case 'e':
                request.details = true;
                traceOption = traceOption.empty() ? "-e" : traceOption;
                break;
            case AsOption:
                request.options.networks = true;
                traceOption = traceOption.empty() ? "--as" : traceOption;
                break;
            case AsZoneOption:
                if (const std::string zone = optarg; IsZoneName(zone)) {
                    request.options.networks = true;
                    request.options.networkZone = zone;
                } else {
                    return UsageError{"valeur incorrecte pour la zone (--as-zone) : " +
                                      Quoted(optarg) + ", attendu un nom DNS"};
                }
                traceOption = traceOption.empty() ? "--as-zone" : traceOption;
                break;
            case 'm':
                if (const auto hops = ParseHops(optarg)) {
                    request.options.maxHops = *hops;
                } else {
                    return UsageError{
                        "valeur incorrecte pour le nombre de sauts (-m, --max-hops) : " +
                        Quoted(optarg) + ", attendu un entier de 1 à 255"};
                }
                traceOption = traceOption.empty() ? "-m" : traceOption;
                break;
            case 'w':
                if (const auto wait = ParseSeconds(optarg, MinWait, Pinger::MaxProbeWait)) {
                    request.options.wait = *wait;
                } else {
                    return UsageError{"valeur incorrecte pour l'attente (-w, --wait) : " +
                                      Quoted(optarg) + ", attendu de 0,1 à 60 secondes"};
                }
                traceOption = traceOption.empty() ? "-w" : traceOption;
                break;
            case 'c':
                if (const auto rounds = ParseRounds(optarg)) {
                    request.rounds = *rounds;
                } else {
                    return UsageError{"valeur incorrecte pour le nombre de tours (-c, --count) : " +
                                      Quoted(optarg) + ", attendu un entier de 1 à 100000"};
                }
                traceOption = traceOption.empty() ? "-c" : traceOption;
                break;
            case 'i':
                if (const auto interval =
                        ParseSeconds(optarg, Pinger::MinRoundInterval, Pinger::MaxRoundInterval)) {
                    request.interval = *interval;
                } else {
                    return UsageError{"valeur incorrecte pour l'intervalle (-i, --interval) : " +
                                      Quoted(optarg) + ", attendu de 0,1 à 3600 secondes"};
                }
                traceOption = traceOption.empty() ? "-i" : traceOption;
                break;
            case FormatOption:
                if (const auto format = ParseFormat(optarg)) {
                    request.format = *format;
                } else {
                    return UsageError{"valeur incorrecte pour le format (--format) : " +
                                      Quoted(optarg) + ", attendu text, json ou csv"};
                }
                traceOption = traceOption.empty() ? "--format" : traceOption;
                break;
            case ':':
                return UsageError{"l'option " +
                                  Quoted(!longTyped.empty()
                                             ? longTyped
                                             : std::string("-") + static_cast<char>(optopt)) +
                                  " attend une valeur"};
            default:
                // A known option that takes no value: it was given one ("--numeric=1").
                for (const option& known : longOptions) {
                    if (known.name != nullptr && known.has_arg == no_argument &&
                        known.val == optopt) {
                        return UsageError{"l'option " + Quoted(longTyped) +
                                          " n'accepte pas de valeur"};
                    }
                }
                return UsageError{
                    "option inconnue : " +
                    Quoted(optopt != 0 ? std::string("-") + static_cast<char>(optopt) : longTyped)};
        }
    }
    const std::vector<std::string> operands(args.begin() + optind, args.begin() + argc);

    switch (mode) {
        case Mode::Version:
        case Mode::Helping:
            if (!operands.empty()) {
                return UsageError{std::string(ModeName(mode)) + " n'attend aucun argument"};
            }
            if (!traceOption.empty()) {
                return UsageError{"l'option " + traceOption + " ne vaut qu'avec --report"};
            }
            if (mode == Mode::Version) {
                return ShowVersion{};
            }
            return ShowHelp{};
        case Mode::Report:
            if (operands.empty()) {
                return UsageError{"l'option --report attend une cible"};
            }
            if (operands.size() > 1) {
                return UsageError{"--report n'attend qu'une seule cible"};
            }
            request.target = operands.front();
            return request;
        case Mode::Window:
            break;
    }
    if (!traceOption.empty()) {
        return UsageError{"l'option " + traceOption + " ne vaut qu'avec --report"};
    }
    if (operands.empty()) {
        return UsageError{"argument manquant"};
    }
    return UsageError{"argument non reconnu : " + Quoted(operands.front())};
}

std::string VersionText() {
    return std::string("Pelorin ") + PELORIN_VERSION + "\n";
}

std::string HelpText() {
    return std::string(Usage) + Help;
}

std::string UsageErrorText(const UsageError& error) {
    return "pelorin : " + error.problem + "\n" + Usage + "Essayez « pelorin --help ».\n";
}

int RunCommandLine(int argc, char* argv[]) {
    const Command command = ParseCommandLine(argc, argv);
    // A report, the version or the help with nowhere to go: nothing else is done, no lookup
    // and no probe.
    if (!std::holds_alternative<UsageError>(command) && StandardOutputWasClosed()) {
        return OutputFailure(EBADF);
    }
    if (const auto* request = std::get_if<ReportRequest>(&command)) {
        // One round is the single trace's report, byte for byte; CSV is always a table.
        if (request->rounds > 1 || request->format == ReportFormat::Csv) {
            return RunRoundsReport(*request);
        }
        return RunReport(*request);
    }
    if (std::holds_alternative<ShowVersion>(command)) {
        return Print(VersionText());
    }
    if (std::holds_alternative<ShowHelp>(command)) {
        return Print(HelpText());
    }
    std::fputs(UsageErrorText(std::get<UsageError>(command)).c_str(), stderr);
    return ExitUsage;
}

}  // namespace Pelorin
