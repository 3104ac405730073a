#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/save_dialog.h"

namespace Pelorin {

// What the window shows after a trace, as the save command reads it.
struct SaveRequest {
    std::string targetText;          // TextIP, at the moment of the click
    std::string hostName;            // Label4
    std::vector<std::string> lines;  // List1
};

// The "Sauvegarder" command. Returns nothing when the report was written or the dialog was
// cancelled; otherwise the French message to show the user.
std::optional<std::string> SaveReport(Toolkit::SaveDialog& dialog, const Toolkit::Clock& clock,
                                      const SaveRequest& request);

}  // namespace Pelorin
