// The alert as a window on an X display: the stand-in's desktop form of
// BAlert::Go(). Xlib is loaded only when a display is asked for, so libbe
// itself needs no X library.
#ifndef MOSSVANE_ALERT_WINDOW_H
#define MOSSVANE_ALERT_WINDOW_H

#include "Kits.h"

// Shows alert in a window on the display DISPLAY names, with its text as
// the given lines, and waits until it is dismissed: by a button (clicked, or
// Enter for the last one, the default) or by closing the window. Throws
// nothing.
//   B_OK           dismissed; *button is the index of the button, 0 when
//                  the window was closed or the display went away
//   B_BAD_VALUE    a NULL argument
//   B_UNSUPPORTED  no display was asked for, or none could be reached (no
//                  X library, a display that cannot be opened, no font):
//                  nothing was shown
//   B_NO_MEMORY    no memory for the text: nothing was shown
//   B_ERROR        the display went away before the window was up
status_t ShowAlertWindow(const BAlert* alert, const char* const* lines, int32 lineCount,
	int32* button);

#endif
