#pragma once

namespace Pelorin {

// Qt's own texts (file dialog, overwrite question, message box buttons) in French whatever the
// locale, as the rest of the window is. Call once the QApplication exists, before any window.
// False when the translations are not installed; the texts then stay Qt's English.
bool InstallQtFrench();

}  // namespace Pelorin
