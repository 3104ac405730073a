#include "window/accessible_text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace Pelorin {

namespace {

// Where the pieces of `text` begin, and its length last: 0 = b0 < b1 < ... < bn = length.
std::vector<int> Boundaries(const QString& text, QAccessible::TextBoundaryType boundary) {
    const int length = static_cast<int>(text.size());
    std::vector<int> bounds{0};
    const auto finder = [&](QTextBoundaryFinder::BoundaryType type) {
        QTextBoundaryFinder find(type, text);
        // At most one boundary per character: a finder that stops moving cannot hold us.
        for (int steps = 0; steps <= length; ++steps) {
            const qsizetype next = find.toNextBoundary();
            if (next <= bounds.back() || next > length) {
                break;
            }
            bounds.push_back(static_cast<int>(next));
        }
    };
    switch (boundary) {
        case QAccessible::CharBoundary:
            finder(QTextBoundaryFinder::Grapheme);
            break;
        case QAccessible::WordBoundary:
            finder(QTextBoundaryFinder::Word);
            break;
        case QAccessible::SentenceBoundary:
            finder(QTextBoundaryFinder::Sentence);
            break;
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            // A line ends after its line feed.
            for (int i = 0; i < length; ++i) {
                if (text[i] == QLatin1Char('\n') && i + 1 < length) {
                    bounds.push_back(i + 1);
                }
            }
            break;
        case QAccessible::NoBoundary:
            break;
    }
    if (bounds.back() != length) {
        bounds.push_back(length);
    }
    return bounds;
}

TextPiece Piece(const QString& text, const std::vector<int>& bounds, std::size_t index) {
    const int start = bounds[index];
    const int end = bounds[index + 1];
    return {text.mid(start, end - start), start, end};
}

// The index of the piece that holds `offset`; the text's last piece for its end, but one past
// the last for a character (a character ends there).
std::size_t PieceAt(const std::vector<int>& bounds, int offset, bool character) {
    const int length = bounds.back();
    if (offset >= length) {
        return bounds.size() - (character ? 1 : 2);
    }
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), offset);
    return static_cast<std::size_t>(after - bounds.begin()) - 1;
}

bool Outside(const QString& text, int offset) {
    return offset < 0 || offset > text.size();
}

}  // namespace

TextPiece TextAtOffset(const QString& text, int offset, QAccessible::TextBoundaryType boundary) {
    if (Outside(text, offset)) {
        return {};
    }
    const std::vector<int> bounds = Boundaries(text, boundary);
    const bool character = boundary == QAccessible::CharBoundary;
    if (text.isEmpty() || (character && offset == text.size())) {
        return {QString(), offset, offset};
    }
    return Piece(text, bounds, PieceAt(bounds, offset, character));
}

TextPiece TextBeforeOffset(const QString& text, int offset,
                           QAccessible::TextBoundaryType boundary) {
    if (Outside(text, offset)) {
        return {};
    }
    const std::vector<int> bounds = Boundaries(text, boundary);
    // The piece that begins at or before the offset is the one the caret is in; the one before
    // it is asked for. At the end the caret is in no piece.
    std::size_t at = PieceAt(bounds, offset, true);
    if (at == 0) {
        return {QString(), 0, 0};
    }
    return Piece(text, bounds, at - 1);
}

TextPiece TextAfterOffset(const QString& text, int offset, QAccessible::TextBoundaryType boundary) {
    if (Outside(text, offset)) {
        return {};
    }
    const std::vector<int> bounds = Boundaries(text, boundary);
    const std::size_t at = PieceAt(bounds, offset, true);
    if (at + 2 >= bounds.size()) {
        const int length = static_cast<int>(text.size());
        return {QString(), length, length};
    }
    return Piece(text, bounds, at + 1);
}

}  // namespace Pelorin
