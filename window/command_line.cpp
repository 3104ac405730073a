#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QLocale>

#include "probe/icmp_access.h"
#include "probe/pinger.h"
#include "toolkit/clock.h"
#include "toolkit/list_box.h"
#include "toolkit/text_file.h"
#include "window/entry_points.h"
#include "window/report.h"

namespace Pelorin {

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr std::int32_t MaxHops = 50;

constexpr const char* Usage = "Utilisation : pelorin [--report CIBLE | --version | --help]\n";

constexpr const char* Help =
    "\n"
    "Sans argument, Pelorin ouvre sa fenêtre.\n"
    "\n"
    "  --report CIBLE  trace la route vers CIBLE (nom d'hôte ou adresse IPv4) sans\n"
    "                  fenêtre ni écran, et écrit sur la sortie standard le rapport\n"
    "                  que « Sauvegarder » enregistrerait, chaque saut dès qu'il est connu\n"
    "  --version       affiche la version\n"
    "  --help          affiche cette aide\n"
    "\n"
    "Codes de sortie : 0 réussite, 1 échec (ICMP refusé, sortie impossible), 2 usage.\n";

// Standard output, where every line leaves at once so that a reader sees each hop as it comes.
class ReportOutput {
  public:
    void Line(const std::string& text) {
        const std::string bytes = text + Toolkit::TextFile::LineEnd;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
            std::fflush(stdout) != 0) {
            throw std::runtime_error(std::string("écriture impossible sur la sortie standard : ") +
                                     std::strerror(errno));
        }
    }
};

// The trace's list box: keeps its lines and writes each one out as it is added.
class StreamingListBox final : public Toolkit::ListBox {
  public:
    explicit StreamingListBox(ReportOutput& out) : out_(out) {}

    void Clear() override { lines_.clear(); }
    void SetFontName(const std::string&) override {}
    void AddItem(const std::string& line) override {
        lines_.push_back(line);
        out_.Line(line);
    }
    void SetListIndex(int index) override {
        if (index < -1 || index >= ListCount()) {
            throw std::out_of_range("list index out of range");
        }
    }
    int ListCount() const override { return static_cast<int>(lines_.size()); }
    std::string List(int index) const override {
        if (index < 0 || index >= ListCount()) {
            throw std::out_of_range("list index out of range");
        }
        return lines_[static_cast<std::size_t>(index)];
    }

  private:
    ReportOutput& out_;
    std::vector<std::string> lines_;
};

// What the trace command and then "Sauvegarder" would do, with standard output as the file.
int Report(const std::string& target) {
    try {
        // Resolved once, as the window fills its labels: the header names what that address
        // resolves to, and the whole trace uses it.
        const Pinger::HostAddress address = Pinger::TargetAddress(target);
        const std::string name = Pinger::ResolveAddress(address);

        ReportOutput out;
        const Toolkit::SystemClock clock;
        for (const std::string& line : ReportHeader(name, clock.Now(), QLocale::system())) {
            out.Line(line);
        }
        StreamingListBox list(out);
        Pinger::TraceOptions options;
        options.maxHops = MaxHops;
        Toolkit::NoEvents none;
        Pinger::TraceRoute(address, options, list, none);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelorin : %s\n", e.what());
        return ExitFailure;
    }
    if (!Pinger::IcmpUnavailableReason().empty()) {
        std::fputs(Pinger::IcmpPermissionHint().c_str(), stderr);
        return ExitFailure;
    }
    return ExitOk;
}

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "pelorin : %s\n%sEssayez « pelorin --help ».\n", problem.c_str(), Usage);
    return ExitUsage;
}

}  // namespace

int RunCommandLine(int argc, char* argv[]) {
    // No QCoreApplication: nothing here needs an event loop, and nothing may need a display.
    QCoreApplication::setApplicationName(QStringLiteral("Pelorin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELORIN_VERSION));

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("Pelorin %s\n", PELORIN_VERSION);
        return ExitOk;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("%s%s", Usage, Help);
        return ExitOk;
    }
    if (!args.empty() && args[0] == "--report") {
        if (args.size() == 2) {
            return Report(std::string(args[1]));
        }
        return UsageError(args.size() == 1 ? "l'option --report attend une cible"
                                           : "--report n'attend qu'une seule cible");
    }
    if (args.empty()) {
        return UsageError("argument manquant");
    }
    return UsageError("argument non reconnu : « " + std::string(args[0]) + " »");
}

}  // namespace Pelorin
