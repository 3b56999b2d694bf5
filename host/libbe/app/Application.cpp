// BApplication: the application object of a launched image. It records its
// signature; this stand-in has no server to register with, so there is no
// loop to run and no thread to start.
#include "Kits.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Longest MIME type the platform keeps, without the NUL.
const size_t kMaxSignatureLength = 255;

// "application/" and a subtype of characters a MIME token allows.
bool
is_application_signature(const char* signature)
{
	static const char kSupertype[] = "application/";
	const size_t supertypeLength = sizeof(kSupertype) - 1;
	size_t length = strnlen(signature, kMaxSignatureLength + 1);
	if (length > kMaxSignatureLength || length <= supertypeLength)
		return false;
	if (strncasecmp(signature, kSupertype, supertypeLength) != 0)
		return false;
	for (const char* c = signature + supertypeLength; *c != '\0'; c++) {
		unsigned char ch = (unsigned char)*c;
		if (ch <= ' ' || ch >= 0x7f || strchr("()<>@,;:\\\"/[]?=", ch) != NULL)
			return false;
	}
	return true;
}

} // namespace

// InitCheck: B_OK, B_BAD_VALUE (no signature, or not "application/..."),
// B_NO_MEMORY.
BApplication::BApplication(const char* signature)
	:
	fSignature(NULL),
	fStatus(B_NO_INIT)
{
	if (signature == NULL || !is_application_signature(signature)) {
		fStatus = B_BAD_VALUE;
		return;
	}
	fSignature = strdup(signature);
	fStatus = fSignature != NULL ? B_OK : B_NO_MEMORY;
}

BApplication::~BApplication()
{
	free(fSignature);
}

status_t
BApplication::InitCheck() const
{
	return fStatus;
}

const char*
BApplication::Signature() const
{
	return fSignature;
}
