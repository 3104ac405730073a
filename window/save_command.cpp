#include "window/save_command.h"

#include <exception>
#include <functional>

#include "probe/error_text.h"
#include "report/report.h"
#include "toolkit/atomic_text_file.h"

namespace Pelorin {

namespace {

std::string FailureMessage(const std::string& path, const std::string& reason) {
    std::string message = "Le rapport n'a pas pu être enregistré";
    if (!path.empty()) {
        // French puts a no-break space inside « ».
        message += " dans «\u00A0" + path + "\u00A0»";
    }
    message += " : " + (reason.empty() ? std::string("erreur inconnue") : reason) + ".";
    return message;
}

// The system's reason in French where there is one.
std::string Reason(const Toolkit::TextFile& file) {
    const int error = file.ErrorNumber();
    return error != 0 ? Pinger::SystemErrorText(error) : file.ErrorString();
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

std::string Quoted(const std::string& text) {
    return "\u00ab\u00a0" + text + "\u00a0\u00bb";
}

}  // namespace

std::optional<std::string> OverwriteQuestion(const std::string& path) {
    const Toolkit::SavePlace place = Toolkit::FindSavePlace(path);
    if (!place.throughLink) {
        return std::nullopt;
    }
    if (!place.refusal.empty() || place.error != 0) {
        return std::string();
    }
    const auto slash = path.rfind('/');
    const std::string chosen = slash == std::string::npos ? path : path.substr(slash + 1);
    return "Le fichier " + Quoted(chosen) + " est un lien symbolique vers " + Quoted(place.path) +
           (place.exists ? ", qui existe déjà.\nVoulez-vous remplacer "
                         : ", qui n'existe pas encore.\nVoulez-vous créer ") +
           Quoted(place.path) + "\u00a0?";
}

std::string ProposedReportName(const std::string& targetText, const std::string& prefix) {
    std::string name = prefix;
    name.reserve(name.size() + targetText.size() + 4);
    for (std::size_t i = 0; i < targetText.size(); ++i) {
        const auto c = static_cast<unsigned char>(targetText[i]);
        // U+0080..U+009F, the second block of control characters, is 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xc2 && i + 1 < targetText.size() &&
            (static_cast<unsigned char>(targetText[i + 1]) & 0xe0) == 0x80) {
            name += '_';
            ++i;
        } else if (c == '/' || IsControl(c)) {
            name += '_';
        } else {
            name += static_cast<char>(c);
        }
    }
    return name + ".txt";
}

std::optional<std::string> SaveLines(Toolkit::SaveDialog& dialog, Toolkit::TextFile& file,
                                     const std::string& proposedName,
                                     const std::function<std::vector<std::string>()>& make) {
    dialog.DialogTitle = "Enregistrer le fichier sous";
    dialog.CancelError = true;
    dialog.Flags = Toolkit::SaveDialog::Explorer | Toolkit::SaveDialog::HideReadOnly |
                   Toolkit::SaveDialog::OverwritePrompt;
    dialog.Filter = "Texte (*.TXT)|*.TXT";
    dialog.FilterIndex = 1;
    dialog.InitDir = "";
    dialog.FileName = proposedName;
    dialog.OverwriteQuestion = OverwriteQuestion;
    try {
        dialog.ShowSave();
    } catch (const Toolkit::SaveCancelled&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        return FailureMessage("", Pinger::FailureText(e));
    }

    const std::string path = dialog.FileName;
    const std::vector<std::string> lines = make();
    if (!file.Open(path)) {
        return FailureMessage(path, Reason(file));
    }
    for (const std::string& line : lines) {
        if (!file.WriteLine(line)) {
            const std::string reason = Reason(file);
            file.Discard();
            return FailureMessage(path, reason);
        }
    }
    if (!file.Commit()) {
        return FailureMessage(path, Reason(file));
    }
    return std::nullopt;
}

std::optional<std::string> SaveReport(Toolkit::SaveDialog& dialog, const Toolkit::Clock& clock,
                                      Toolkit::TextFile& file, const SaveRequest& request) {
    return SaveLines(dialog, file, ProposedReportName(request.targetText), [&]() {
        std::vector<std::string> lines = ReportLines(request.hostName, request.lines, clock.Now());
        if (request.stopped) {
            lines.emplace_back(StoppedTraceLine);
        }
        return lines;
    });
}

std::optional<std::string> SaveReport(Toolkit::SaveDialog& dialog, const Toolkit::Clock& clock,
                                      const SaveRequest& request) {
    Toolkit::AtomicTextFile file;
    return SaveReport(dialog, clock, file, request);
}

}  // namespace Pelorin
