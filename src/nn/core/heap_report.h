// Prints the free ranges of an image's heaps on standard output, for whoever debugs a network writer.
#pragma once

#include "nn/core/net_image.h"

namespace zeltora::nn {

void mf_Kivo_ObjectHeap_Report(NetImage net);
void mf_Kivo_OffsetHeap_Report(NetImage net, Ref<OffsetHeap> heap);

// The ObjectHeap and the ParameterHeap.
void mf_Kivo_ReportHeaps(NetImage net);

}  // namespace zeltora::nn
