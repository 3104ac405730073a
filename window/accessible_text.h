#pragma once

#include <QAccessible>
#include <QString>

namespace Pelorin {

// A piece of a text and where it lies in it, as an assistive technology asks for it.
struct TextPiece {
    QString text;
    int start = -1;
    int end = -1;
    bool operator==(const TextPiece&) const = default;
};

// The character, word, sentence, line or paragraph at, before or after `offset` in `text`,
// for every offset from 0 to the text's length: at the end, a character is empty and the
// other boundaries give the last piece, so that a reader whose caret stands after the last
// character still hears the word or line it ends. Every search is bounded by the text's
// length. An offset outside the text gives an empty piece at -1.
TextPiece TextAtOffset(const QString& text, int offset, QAccessible::TextBoundaryType boundary);
TextPiece TextBeforeOffset(const QString& text, int offset, QAccessible::TextBoundaryType boundary);
TextPiece TextAfterOffset(const QString& text, int offset, QAccessible::TextBoundaryType boundary);

}  // namespace Pelorin
