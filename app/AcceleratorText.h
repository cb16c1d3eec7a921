#pragma once

#include <QString>

// A label's text as the window shows it: an ampersand marks the next character as a keyboard
// accelerator, so the ampersand is not shown and that character is underlined; two ampersands show
// one. As rich text, every other character escaped; a closing lone ampersand marks nothing.
QString AcceleratorMarkup(const QString& text);
