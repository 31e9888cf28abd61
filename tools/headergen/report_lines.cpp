/*
 * Turns the parser's notes and address faults into report text. FormatReport does the formatting
 * for the other functions, which choose the wording by counts and by the type of the base record.
 * The two note functions end their lines with CR LF, while AddressFaultText returns a bare phrase
 * for the caller to place.
 */
#include "tools/headergen/report_lines.h"

#include <cstdarg>
#include <cstdio>

namespace tarvo {

std::string FormatReport(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up its argument list, so the writing call needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative size means a formatting error and gives an empty string.
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own closing zero.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::vector<std::string> LinearBasesReportLines(const HexLinearBases& bases) {
    std::vector<std::string> lines;
    // Value 3 is reported as 0x18000 here and 0x30000 in standard tools.
    for (const HexBase& base : bases.listed)
        lines.push_back(FormatReport(
            " >> Extended linear address 0x%04X at line %zu: data placed from 0x%llX here "
            "(32 KiB units); standard tools place it from 0x%llX\r\n",
            base.value, base.line, static_cast<unsigned long long>(base.address),
            static_cast<unsigned long long>(StandardLinearBase(base.value))));
    // With 40 records and 16 listed, this line reports 24 more.
    if (bases.count > bases.listed.size())
        lines.push_back(FormatReport(
            " >> %zu more extended linear address records of value 1 or more, the last at line "
            "%zu, all in 32 KiB units\r\n",
            bases.count - bases.listed.size(), bases.lastLine));
    return lines;
}

std::string DataAfterEndReportLine(const HexDataAfterEnd& after) {
    // The count decides, not endLine, which is also set when nothing follows the end record.
    if (after.count == 0)
        return {};
    if (after.count == 1)
        return FormatReport(
            " >> Data record at line %zu after the end-of-file record (line %zu): converted, "
            "where standard tools stop at that record\r\n",
            after.firstLine, after.endLine);
    return FormatReport(
        " >> %zu data records at lines %zu to %zu after the end-of-file record (line %zu): "
        "converted, where standard tools stop at that record\r\n",
        after.count, after.firstLine, after.lastLine, after.endLine);
}

std::string AddressFaultText(const HexError& fault) {
    const auto address = static_cast<unsigned long long>(fault.address);
    std::string text;
    // A count of 0 means the record is not a data record. It has to be handled apart, as the
    // range's last address is address + count − 1: 0x1FFF8 with 16 bytes ends at 0x20007.
    if (fault.count == 0)
        text = FormatReport("address 0x%llX lies outside the 128 KiB conversion buffer", address);
    else if (fault.count == 1)
        text =
            FormatReport("data byte at 0x%llX lies outside the 128 KiB conversion buffer", address);
    else
        text = FormatReport("data at 0x%llX to 0x%llX does not fit the 128 KiB conversion buffer",
                            address, address + fault.count - 1);
    const HexBase& base = fault.base;
    const auto baseAddress = static_cast<unsigned long long>(base.address);
    // Subtracting the base gives back the record's own address, which is then added to the
    // standard base: 0x1FFF8 − 0x18000 = 0x7FF8, so standard tools would use 0x37FF8.
    const auto offset = static_cast<unsigned long long>(fault.address - base.address);
    // A base of value 0 is 0 in either unit and gets no explanation.
    if (base.type == kHexExtendedLinearAddress && base.value != 0) {
        text += FormatReport(
            " (base 0x%llX: extended linear address 0x%04X of line %zu in 32 KiB units; "
            "standard tools would place it at 0x%llX)",
            baseAddress, base.value, base.line,
            static_cast<unsigned long long>(StandardLinearBase(base.value)) + offset);
    } else if (base.type == kHexExtendedSegmentAddress && base.value != 0) {
        text += FormatReport(
            " (base 0x%llX: extended segment address 0x%04X of line %zu in 16-byte units)",
            baseAddress, base.value, base.line);
    }
    return text;
}

}  // namespace tarvo
