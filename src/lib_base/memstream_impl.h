// Shared by the memory stream's source files: the source name and lines of its failure reports,
// and position arithmetic.
#pragma once

#include <cstdint>

namespace memstream_detail {

constexpr const char* kSource = "lib_base/memstream";

// The lines its failure reports have always carried; refusals of bad lengths, counts and nesting
// have lines of their own.
enum Line : int {
    kLineCopyAllocation = 23,
    kLineAllocation = 36,
    kLineNoBlock = 310,
    kLineUnlink = 314,
    kLineMonitorList = 548,
    kLineNegativeBin = 588,
    kLineSymbolEmpty = 602,
    kLineSymbolLength = 609,
    kLineStringExEmpty = 626,
    kLineStringExLength = 634,
    kLineSymbolPartEmpty = 657,
    kLineSymbolPartLength = 664,
    kLineStringEmpty = 682,
    kLineStringLength = 690,
    kLineHexHigh = 787,
    kLineHexLow = 790,
    kLineVariant = 803,
    kLineShortString = 904,
    kLineStringList = 1157,
    kLineBinLength = 1170,
    kLineCount = 1175,
    kLinePackLength = 1180,
    kLineDepth = 1185,
    kLineNoPack = 1190,
    kLineItemType = 1195,
};

// The position of what follows n bytes read or written at a position: -1 stays -1.
int32_t Following(int32_t position, uint32_t n);

} // namespace memstream_detail
