// Separable Gaussian smoothing with 8-bit taps that sum to 256: 9 taps for luma, 5 for chroma pairs. The
// taps are symmetric, and only the centre and those to its right are read.
#pragma once

#include <array>
#include <span>

#include "bokeh/kernels/row_ring.h"
#include "bokeh/kernels/stripes.h"

namespace zeltora::bokeh {

using LumaTaps = std::array<uint8_t, 9>;
using ChromaTaps = std::array<uint8_t, 5>;

// Fills up to 9 taps, an odd number. A rounded total within 3 of 256 is put right at the centre.
void Bokeh_GaussianKernel(std::span<uint8_t> taps, float sigma);

void Bokeh_GaussLuma9(const Stripes& stripes, InPlane source, OutPlane destination, const LumaTaps& taps);
void Bokeh_GaussChroma5(const Stripes& stripes, InPlane source, OutPlane destination, const ChromaTaps& taps);

// The halves along x, to sums of 16 bits. Beyond the row's ends luma takes the centre sample and chroma the
// edge pair.
void Bokeh_GaussRow9(uint16_t* out, const uint8_t* in, int count, const LumaTaps& taps);
void Bokeh_GaussRowPairs5(uint16_t* out, const uint8_t* in, int pairs, const ChromaTaps& taps);

// The halves along y, back to bytes.
void Bokeh_GaussColumn9(const RowRing<uint16_t, 4>& rows, uint8_t* out, int count, const LumaTaps& taps);
void Bokeh_GaussColumnPairs5(const RowRing<uint16_t, 2>& rows, uint8_t* out, int pairs,
                             const ChromaTaps& taps);

}  // namespace zeltora::bokeh
