#include "window/save_command.h"

namespace Pelorin {

std::optional<std::string> SaveReport(Toolkit::SaveDialog&, const Toolkit::Clock&,
                                      const SaveRequest&) {
    return std::string("Sauvegarde pas encore disponible.");
}

}  // namespace Pelorin
