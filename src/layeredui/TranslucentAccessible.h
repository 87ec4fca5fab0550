#pragma once

// What assistive technologies (screen readers, through Qt's accessibility
// bridge: AT-SPI on Linux) see of the skinned widgets, which draw only into
// their dialog's frame and so have nothing of their own to read:
// - a clickable button is a push button named by its accessible name (set by
//   the window, in the program's words) followed by its text, if it shows
//   one; its press action clicks it;
// - a button used as a label (SetReadAsText) is static text: its text;
// - the progress bar is a progress bar whose value is its position.
//
// Installed once, by the first skinned widget made; does nothing until an
// assistive technology asks.
void InstallTranslucentAccessibility();
