// The Huffman decoder of sequential JPEG files read in a single scan,
// taking the place of libjpeg's own: the same coefficients, the same
// warnings where the data is damaged, and the source left where libjpeg's
// marker reader carries on, in fewer instructions per coefficient.
#ifndef MOSSVANE_JPEG_HUFFMAN_H
#define MOSSVANE_JPEG_HUFFMAN_H

#include <stdio.h>

#include <jpeglib.h>

namespace BPrivate {

// Installed after jpeg_start_decompress, before any data of the scan is
// read; false (libjpeg's decoder kept) for files it does not read:
// progressive, arithmetic, other precisions, several scans.
bool InstallHuffmanDecoder(j_decompress_ptr info);

} // namespace BPrivate

#endif // MOSSVANE_JPEG_HUFFMAN_H
