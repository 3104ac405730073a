// The pieces of text a screen reader asks the line edits for: every boundary, at every offset
// from 0 to the length, before, at and after, for texts of every length and kind. Qt 6.4's own
// answers loop for ever at the end of the text, so each text is also timed as a whole.
#include <gtest/gtest.h>

#include <QString>

#include <chrono>

#include "window/accessible_text.h"

namespace {

using Pelorin::TextPiece;

const QAccessible::TextBoundaryType Boundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

const QString Texts[] = {
    QString(),
    QStringLiteral("a"),
    QStringLiteral("localhost"),
    QStringLiteral("trace-de-target.pelorin.lab.txt"),
    QStringLiteral("2001:db8:1234:5678:9abc:def0:1234:5678"),
    QStringLiteral("  mot  "),
    QStringLiteral("Première phrase. Deuxième ? Oui !"),
    QStringLiteral("ligne 1\nligne 2\n\nligne 4\n"),
    QStringLiteral("caf\u00E9 e\u0301t\u00E9 \U0001F600 \u65E5\u672C"),
    QString(400, QLatin1Char('x')) + QStringLiteral(" fin"),
};

std::string Show(const QString& text) {
    return text.toStdString();
}

// A piece lies in the text, is what the text holds there, and is empty only where the text or
// the boundary leaves nothing.
void ExpectSound(const QString& text, const TextPiece& piece) {
    ASSERT_GE(piece.start, 0);
    ASSERT_LE(piece.start, piece.end);
    ASSERT_LE(piece.end, text.size());
    EXPECT_EQ(piece.text, text.mid(piece.start, piece.end - piece.start));
}

TEST(AccessibleText, EveryBoundaryAtEveryOffsetOfEveryText) {
    for (const QString& text : Texts) {
        SCOPED_TRACE(Show(text));
        const auto begun = std::chrono::steady_clock::now();
        const int length = static_cast<int>(text.size());
        for (const auto boundary : Boundaries) {
            SCOPED_TRACE(static_cast<int>(boundary));
            QString characters;
            for (int offset = 0; offset <= length; ++offset) {
                SCOPED_TRACE(offset);
                const TextPiece at = Pelorin::TextAtOffset(text, offset, boundary);
                const TextPiece before = Pelorin::TextBeforeOffset(text, offset, boundary);
                const TextPiece after = Pelorin::TextAfterOffset(text, offset, boundary);
                ExpectSound(text, at);
                ExpectSound(text, before);
                ExpectSound(text, after);
                EXPECT_LE(before.end, std::max(at.start, offset));
                EXPECT_GE(after.start, std::min(at.end, length));
                if (offset < length) {
                    // The piece at an offset holds it.
                    EXPECT_LE(at.start, offset);
                    EXPECT_GT(at.end, offset);
                } else if (length > 0 && boundary != QAccessible::CharBoundary) {
                    // At the end, the last piece: the word or line the caret stands after.
                    EXPECT_EQ(at.end, length);
                    EXPECT_FALSE(at.text.isEmpty());
                }
                if (boundary == QAccessible::CharBoundary && offset < length &&
                    at.start == offset) {
                    characters += at.text;
                }
            }
            if (boundary == QAccessible::CharBoundary) {
                // Character after character gives the whole text back, none dropped.
                EXPECT_EQ(Show(characters), Show(text));
            }
            if (boundary == QAccessible::NoBoundary && length > 0) {
                EXPECT_EQ(Show(Pelorin::TextAtOffset(text, 0, boundary).text), Show(text));
            }
        }
        // Thousands of questions for the longest text: a search that ran away would take
        // seconds, and Qt's own never ends.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    }
}

TEST(AccessibleText, PiecesOfKnownTexts) {
    const struct {
        QString text;
        int offset;
        QAccessible::TextBoundaryType boundary;
        TextPiece before, at, after;
    } cases[] = {
        // After the last character the caret stands after the last word: it is the word at
        // the caret and the one before it.
        {QStringLiteral("localhost"),
         9,
         QAccessible::WordBoundary,
         {QStringLiteral("localhost"), 0, 9},
         {QStringLiteral("localhost"), 0, 9},
         {QString(), 9, 9}},
        {QStringLiteral("localhost"),
         9,
         QAccessible::CharBoundary,
         {QStringLiteral("t"), 8, 9},
         {QString(), 9, 9},
         {QString(), 9, 9}},
        {QStringLiteral("ligne 1\nligne 2"),
         9,
         QAccessible::LineBoundary,
         {QStringLiteral("ligne 1\n"), 0, 8},
         {QStringLiteral("ligne 2"), 8, 15},
         {QString(), 15, 15}},
        {QStringLiteral("ligne 1\nligne 2"),
         3,
         QAccessible::ParagraphBoundary,
         {QString(), 0, 0},
         {QStringLiteral("ligne 1\n"), 0, 8},
         {QStringLiteral("ligne 2"), 8, 15}},
        {QStringLiteral("e\u0301t\u00E9"),
         0,
         QAccessible::CharBoundary,
         {QString(), 0, 0},
         {QStringLiteral("e\u0301"), 0, 2},
         {QStringLiteral("t"), 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.text) + " @" + std::to_string(c.offset));
        EXPECT_EQ(Pelorin::TextBeforeOffset(c.text, c.offset, c.boundary), c.before);
        EXPECT_EQ(Pelorin::TextAtOffset(c.text, c.offset, c.boundary), c.at);
        EXPECT_EQ(Pelorin::TextAfterOffset(c.text, c.offset, c.boundary), c.after);
    }
    // Outside the text: nothing, at -1.
    EXPECT_EQ(Pelorin::TextAtOffset(QStringLiteral("ab"), 3, QAccessible::WordBoundary),
              TextPiece{});
    EXPECT_EQ(Pelorin::TextAtOffset(QStringLiteral("ab"), -1, QAccessible::CharBoundary),
              TextPiece{});
}

}  // namespace
