// What the SVG translator and its renderer process agree on.
#ifndef MOSSVANE_SVG_LIMITS_H
#define MOSSVANE_SVG_LIMITS_H

#include <stddef.h>

namespace BPrivate {

// Largest document rendered.
constexpr size_t kMaxSVGDocumentSize = (size_t)16 * 1024 * 1024;
// Larger side of the rendered picture, and the side of a document that
// gives no size of its own.
constexpr unsigned kMaxSVGSide = 1024;
constexpr unsigned kDefaultSVGSide = 512;
// The renderer's whole address space: no more than a load may hold
// (kMaxLoadBytes, which the renderer does not include).
constexpr size_t kMaxSVGAddressSpace = (size_t)480 * 1024 * 1024;
// The renderer's name, beside libtranslation.so.
constexpr char kSVGRendererName[] = "svgrender";

} // namespace BPrivate

#endif // MOSSVANE_SVG_LIMITS_H
