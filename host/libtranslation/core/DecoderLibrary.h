// Decoder libraries opened on first use. Some of the Debian libraries the
// translators read with cost a program more to load and initialise than
// most conversions take (libheif with its HEVC and AV1 decoders, libjxl
// with its SIMD dispatch and timer calibration), so libtranslation.so does
// not link them: each is opened by its soname the first time a file of its
// format is decoded, and the functions its translator calls are looked up
// once into a table of pointers typed from the library's own header:
//
//	#define HEIF_FUNCTIONS(F) F(heif_context_alloc) F(heif_context_free)
//	struct heif_library {
//		HEIF_FUNCTIONS(MOSSVANE_DECODER_FUNCTION)
//	};
//	const heif_library* HEIF()
//	{
//		static heif_library sTable;
//		static const bool sLoaded = MOSSVANE_FIND_DECODER_FUNCTIONS(
//			"libheif.so.1", HEIF_FUNCTIONS, sTable);
//		return sLoaded ? &sTable : NULL;
//	}
//
// The statics make the look-up happen once, whichever thread asks first.
// A library that cannot be loaded, or lacks a function, gives NULL, and its
// format's files are refused as not read here (B_UNSUPPORTED).
#ifndef MOSSVANE_DECODER_LIBRARY_H
#define MOSSVANE_DECODER_LIBRARY_H

#include <stddef.h>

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

#endif // MOSSVANE_DECODER_LIBRARY_H
