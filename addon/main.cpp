// Launched directly, the image converts nothing: it tells the user that it
// is a Tracker add-on and where to use it, and ends once the notice is
// dismissed.
#include "Kits.h"

int
main(int, char**, char**)
{
	BApplication application("application/x-vnd.Tellork-Tracker-Addons-Mossvane");
	BAlert* alert = new BAlert("",
		"This is a Tracker Add-On.\nYou can't start-it, use tracker Add-Ons menu.",
		"Ok", NULL, NULL, B_WIDTH_AS_USUAL, B_INFO_ALERT);
	// The platform's new may give NULL; the alert deletes itself in Go().
	if (alert != NULL)
		alert->Go();
	return 0;
}
