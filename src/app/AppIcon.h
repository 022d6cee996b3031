#pragma once
// The program's icon for its windows: the picture of kestrune-can-monitor.svg
// (installed for the desktop), drawn here at the usual sizes because Qt reads
// SVG only through a module this program does without.
//
// Thread safety: UI thread only (it paints pixmaps).

#include <QIcon>

QIcon AppIcon();
