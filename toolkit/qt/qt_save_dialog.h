#pragma once

#include <QString>
#include <QStringList>

#include "toolkit/save_dialog.h"

class QWidget;

namespace Toolkit {

// The save dialog over QFileDialog, modal to `parent`.
//
// A name typed without an extension gets the chosen filter's extension in lower case
// ("rapport" becomes "rapport.txt"), as the proposed name has it: the file is a text report
// and file managers open it by that suffix. A name typed with any extension is kept as typed.
class QtSaveDialog final : public SaveDialog {
  public:
    explicit QtSaveDialog(QWidget* parent = nullptr);

    void ShowSave() override;

    // The dialog's Qt name filters and default suffix for the current Filter, FilterIndex.
    QStringList NameFilters() const;
    QString SelectedNameFilter() const;
    QString DefaultSuffix() const;

  private:
    QWidget* parent_;
};

}  // namespace Toolkit
