// The decoders' in-loop filters left out for a picture drawn much smaller
// than itself: see InLoopFilters.cpp.
#ifndef MOSSVANE_IN_LOOP_FILTERS_H
#define MOSSVANE_IN_LOOP_FILTERS_H

namespace BPrivate {

// While one lives, the HEVC and AV1 decoders libheif starts on this thread
// decode without their in-loop filters.
class UnfilteredDecode {
public:
	UnfilteredDecode();
	~UnfilteredDecode();

	UnfilteredDecode(const UnfilteredDecode&) = delete;
	UnfilteredDecode& operator=(const UnfilteredDecode&) = delete;

private:
	bool fWas;
};

} // namespace BPrivate

#endif // MOSSVANE_IN_LOOP_FILTERS_H
