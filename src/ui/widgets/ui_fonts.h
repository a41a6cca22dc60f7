#pragma once

#include <QFont>

// The faces of the windows: Tahoma and MS Sans Serif are shown in DejaVu Sans,
// at the pixel sizes the windows are laid out for.
QFont InterfaceFont(int pixelSize, bool bold = false);
// The one size of the windows' text (headings and banners aside), in pixels.
inline constexpr int kInterfaceFontPx = 12;
// The largest bold or plain interface face whose cell (ascent, descent and
// internal leading) is at most cellHeight pixels.
QFont InterfaceFontForCell(int cellHeight, bool bold = false);
// Courier New is shown in DejaVu Sans Mono (Liberation Mono where it is missing).
QFont MonospaceFont(int pixelSize, bool bold = false);

// The rounded face of the project manager, where the Windows design has Comic
// Sans MS: Comic Neue (Debian's fonts-comic-neue), else DejaVu Sans.
QFont FriendlyFont(int pixelSize, bool bold = false);
// The largest friendly face whose cell is at most cellHeight pixels.
QFont FriendlyFontForCell(int cellHeight, bool bold = false);
