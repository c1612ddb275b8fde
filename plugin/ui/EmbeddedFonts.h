#pragma once

// The Inter faces compiled into the plug-in (OpenType CFF files of Debian's fonts-inter), with
// the typeface's licence, which ships with them and which no code reads. Each array is read
// directly through its pointer and size.
namespace ZykQuorvelinFonts
{
extern const char* const InterRegular_otf;
extern const int InterRegular_otfSize;
extern const char* const InterMedium_otf;
extern const int InterMedium_otfSize;
extern const char* const InterSemiBold_otf;
extern const int InterSemiBold_otfSize;
extern const char* const LICENSE_txt;
extern const int LICENSE_txtSize;
} // namespace ZykQuorvelinFonts
