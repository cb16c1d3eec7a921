/*
 * Walks the text once by UTF-16 unit, looking one unit ahead at each ampersand to decide what it
 * stands for.
 */
#include "app/AcceleratorText.h"

QString AcceleratorMarkup(const QString& text) {
    QString markup;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            markup += QString(text[i]).toHtmlEscaped();
        } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            markup += QStringLiteral("&amp;");
            ++i;
        } else if (i + 1 < text.size()) {
            // A character outside the basic plane is two code units: underlined whole.
            const qsizetype length = text[i + 1].isHighSurrogate() && i + 2 < text.size() ? 2 : 1;
            markup +=
                QStringLiteral("<u>") + text.mid(i + 1, length).toHtmlEscaped() + QStringLiteral("</u>");
            // Stops on the last unit underlined, as the loop adds one more: for "&Ab", i goes 0,
            // 1, then 2.
            i += length;
        }
    }
    return markup;
}
