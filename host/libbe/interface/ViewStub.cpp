// Stand-in for the one BView member BBitmap calls, until the view itself
// is built. Programs that link libbe need every symbol it refers to.
#include "Kits.h"

void
BView::Sync() const
{
}
