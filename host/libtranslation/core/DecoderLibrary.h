// Decoder libraries opened on first use. Some of the Debian libraries the
// translators read with cost a program more to load and initialise than
// most conversions take (libheif with its HEVC and AV1 decoders, libjxl
// with its SIMD dispatch and timer calibration, libtiff with its
// compression libraries), so libtranslation.so does not link them: each is
// opened by its soname the first time a file of its format is decoded, and
// the functions its translator calls are looked up once into a table of
// pointers typed from the library's own header:
//
//	#define HEIF_FUNCTIONS(F) F(heif_context_alloc) F(heif_context_free)
//	MOSSVANE_DECODER_LIBRARY(heif_library, HEIF, MOSSVANE_HEIF_SONAME,
//		HEIF_FUNCTIONS)
//
// declares the table heif_library and HEIF(), which gives it, or NULL
// where the library cannot be loaded or lacks a function; its format's
// files are then refused as not read here (B_UNSUPPORTED). The statics in
// HEIF() make the look-up happen once, whichever thread asks first. The
// sonames are those of the libraries the build found (DecoderSonames.h,
// written by CMake).
#ifndef MOSSVANE_DECODER_LIBRARY_H
#define MOSSVANE_DECODER_LIBRARY_H

#include <stddef.h>

#include "DecoderSonames.h"

namespace BPrivate {

// One library opened by its soname and the functions looked up in it. The
// soname is always a fixed one of the translator's, never a name from a
// file or the environment; it is searched for as a needed library would be.
// Once complete the library stays loaded for the life of the process;
// otherwise the destructor closes what was opened.
class DecoderLibrary {
public:
	explicit DecoderLibrary(const char* soname);
	~DecoderLibrary();

	DecoderLibrary(const DecoderLibrary&) = delete;
	DecoderLibrary& operator=(const DecoderLibrary&) = delete;

	// Sets function to the library's function of that name, NULL when the
	// library or the function is missing.
	template<typename Function>
	void Find(const char* name, Function*& function)
	{
		function = reinterpret_cast<Function*>(Symbol(name));
	}

	// True when the library is loaded and every function looked up so far
	// was found.
	bool Complete() const;

private:
	void* Symbol(const char* name);

	void* fHandle;
	bool fMissing;
};

} // namespace BPrivate

// One member of a table: a pointer of the header's own type for the
// function, NULL until found.
#define MOSSVANE_DECODER_FUNCTION(name) decltype(&::name) name = NULL;

// Looks up every function FUNCTIONS lists into table's members in the
// library soname; true when all were found.
#define MOSSVANE_FIND_DECODER_FUNCTION(name) _library.Find(#name, _table.name);
#define MOSSVANE_FIND_DECODER_FUNCTIONS(soname, FUNCTIONS, table) \
	[](auto& _table) { \
		BPrivate::DecoderLibrary _library(soname); \
		FUNCTIONS(MOSSVANE_FIND_DECODER_FUNCTION) \
		return _library.Complete(); \
	}(table)

// The table type with a member for each function FUNCTIONS lists, and
// accessor(), which gives the table once the library soname is loaded
// and all were found, or NULL.
#define MOSSVANE_DECODER_LIBRARY(type, accessor, soname, FUNCTIONS) \
	struct type { \
		FUNCTIONS(MOSSVANE_DECODER_FUNCTION) \
	}; \
	const type* \
	accessor() \
	{ \
		static type sTable; \
		static const bool sLoaded = MOSSVANE_FIND_DECODER_FUNCTIONS(soname, \
			FUNCTIONS, sTable); \
		return sLoaded ? &sTable : NULL; \
	}

#endif // MOSSVANE_DECODER_LIBRARY_H
