#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/save_dialog.h"
#include "toolkit/text_file.h"

namespace Pelorin {

// What the window shows after a trace, as the save command reads it.
struct SaveRequest {
    std::string targetText;          // TextIP, at the moment of the click
    std::string hostName;            // Label4
    std::vector<std::string> lines;  // List1
    bool stopped = false;            // the trace was stopped before its end
};

// The last line of the report of a trace stopped before its end.
inline constexpr const char* StoppedTraceLine = "Trace arrêtée avant sa fin.";

// The name the dialog proposes: "trace-de-" (or `prefix`) + target + ".txt", with every
// character that would change the path ('/', NUL, control characters) replaced by '_'.
std::string ProposedReportName(const std::string& targetText,
                               const std::string& prefix = "trace-de-");

// Asks where to save, proposing `proposedName`, and writes there the lines `make` gives once
// a path is chosen: nothing when they were written or the dialog was cancelled, otherwise the
// French message to show. The file at the chosen path is replaced only by all the lines.
std::optional<std::string> SaveLines(Toolkit::SaveDialog& dialog, Toolkit::TextFile& file,
                                     const std::string& proposedName,
                                     const std::function<std::vector<std::string>()>& make);

// The question put before saving to `path` where the chosen name is a symbolic link: it names
// the file that will really be written. "" where nothing will be written (a link refused, a
// path that cannot be walked: the save then says why); nothing for any other path, whose
// question, if it exists, the dialog asks itself.
std::optional<std::string> OverwriteQuestion(const std::string& path);

// The "Sauvegarder" command. Returns nothing when the report was written or the dialog was
// cancelled; otherwise the French message to show the user. The report of a stopped trace ends
// with StoppedTraceLine. The file at the chosen path is
// replaced only by a complete report. The date is `clock`'s moment, named as the
// environment's time category says (ReportDate), as in `pelorin --report`.
std::optional<std::string> SaveReport(Toolkit::SaveDialog& dialog, const Toolkit::Clock& clock,
                                      Toolkit::TextFile& file, const SaveRequest& request);

// As above, writing through QSaveFile.
std::optional<std::string> SaveReport(Toolkit::SaveDialog& dialog, const Toolkit::Clock& clock,
                                      const SaveRequest& request);

}  // namespace Pelorin
