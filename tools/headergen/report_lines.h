// Report texts of the header tool that say more than the conversion's step
// lines: what a HEX file holds that is converted as it is but places data
// differently from other tools, and where a refused address came from.
#pragma once

#include <string>
#include <vector>

#include "tools/headergen/intel_hex.h"

namespace tarvo {

// printf into a string, for report lines.
std::string FormatReport(const char* format, ...) __attribute__((format(printf, 1, 2)));

// " >> " lines for the extended linear address records with a value of 1 or
// more: for each listed one the address its data gets here (32 KiB units) and
// in other tools, then one line for those past the list.
std::vector<std::string> LinearBasesReportLines(const HexLinearBases& bases);

// " >> " line for data records after the end-of-file record; empty when
// there are none.
std::string DataAfterEndReportLine(const HexDataAfterEnd& after);

// Why an address is outside the conversion buffer: the computed address (and
// the end of the record's data) and the base record behind it, in its unit.
// Without the file name and line, and without a line end.
std::string AddressFaultText(const HexError& fault);

}  // namespace tarvo
