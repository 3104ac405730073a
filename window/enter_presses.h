#pragma once

class QWidget;

namespace Pelorin {

// Entrée (the main key or the keypad's) on a push button that has the keyboard presses it, as
// Espace does: what users of a classic desktop window press. For every push button inside
// `window` at the call.
void PressButtonsOnEnter(QWidget& window);

}  // namespace Pelorin
