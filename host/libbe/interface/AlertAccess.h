// What the stand-in's ways of showing an alert read of it. The platform's
// BAlert offers no such accessors, so they are private to it and reached
// through this friend.
#ifndef MOSSVANE_ALERT_ACCESS_H
#define MOSSVANE_ALERT_ACCESS_H

#include "Kits.h"

namespace BPrivate {

struct AlertAccess {
	static const char* Title(const BAlert* alert) { return alert->Title(); }
	static const char* Text(const BAlert* alert) { return alert->Text(); }
	static const char* ButtonLabel(const BAlert* alert, int32 index)
	{
		return alert->ButtonLabel(index);
	}
	static int32 CountButtons(const BAlert* alert)
	{
		return alert->CountButtons();
	}
	static button_width ButtonWidth(const BAlert* alert)
	{
		return alert->ButtonWidth();
	}
	static alert_type Type(const BAlert* alert) { return alert->Type(); }
	// An alert that was never shown (Go deletes the others).
	static void Delete(BAlert* alert) { delete alert; }
};

} // namespace BPrivate

#endif // MOSSVANE_ALERT_ACCESS_H
