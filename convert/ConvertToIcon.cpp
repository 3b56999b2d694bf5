#include "IconConversion.h"

status_t
ConvertToIcon(BEntry* entry)
{
	BPath path;
	path.SetTo(entry);
	if (path.InitCheck() != B_OK)
		return B_ERROR;

	// Any installed translator may read the file: nothing about it is looked
	// at beforehand.
	BBitmap* picture = BTranslationUtils::GetBitmapFile(path.Path(), NULL);
	if (picture == NULL)
		return B_ERROR;

	BNode node(entry);
	BNodeInfo info(&node);
	if (info.InitCheck() != B_OK) {
		delete picture;
		return B_ERROR;
	}

	uint16 width = ExtentFromDifference(picture->Bounds().right - picture->Bounds().left);
	uint16 height = ExtentFromDifference(picture->Bounds().bottom - picture->Bounds().top);
	ScaleToFit(width, height);

	// Both sizes come from the one loaded picture; the mini icon is tried
	// whatever became of the large one.
	ScaleBitmapToIcon(&info, picture, B_LARGE_ICON, width, height);
	ScaleBitmapToIcon(&info, picture, B_MINI_ICON, width >> 1, height >> 1);

	delete picture;
	return B_OK;
}
