#pragma once
// Message boxes wide enough for their title. The window manager draws a
// dialog's title within the dialog's own width, beside its icon and buttons;
// a box sized to a short text cut "KestruneCanMonitor - Error!" to
// "Kestrune… r - Error!".

class QMessageBox;

// Call before the box is shown, with its title set.
void FitBoxToTitle(QMessageBox& box);
// The width FitBoxToTitle gives the box at least.
int TitleWidth(const QMessageBox& box);
